/* SPDX-License-Identifier: MIT */
// The simulated domain: one machine description, read from JSON and checked
// whole before anything runs.  Every stand-in platform layer answers from the
// machine that is current in the process.
#ifndef MVSIM_MACHINE_H
#define MVSIM_MACHINE_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mvsim {

using Bytes = std::vector<unsigned char>;
using Prop = std::pair<std::string, Bytes>;            // firmware or driver property
using TextProp = std::pair<std::string, std::string>;  // host-made text property

// One firmware (PROM) node.
struct PromNode {
    std::optional<std::string> name;  // becomes the first firmware property "name"
    std::vector<Prop> props;          // the other firmware properties, file order
    std::vector<TextProp> devprops;   // texts the host puts on the device node
    std::vector<PromNode> children;

    friend bool operator==(const PromNode &, const PromNode &) = default;
};

// One element of the configuration-administration list.
struct AttachmentPoint {
    std::string logical_id, physical_id, ap_class, info, type;
    int32_t receptacle = 0, occupant = 0, condition = 0, busy = 0, status_time = 0;

    friend bool operator==(const AttachmentPoint &, const AttachmentPoint &) = default;
};

// One node of the device-information snapshot.
struct DiNode {
    std::string name;
    std::vector<Prop> prom_props;
    std::vector<Prop> props;
    std::vector<DiNode> children;

    friend bool operator==(const DiNode &, const DiNode &) = default;
};

struct Devinfo {
    enum class Fail { none, di_init, di_prom_init };
    Fail fail = Fail::none;
    DiNode root;  // absent section: a root node alone, named "/"

    friend bool operator==(const Devinfo &, const Devinfo &) = default;
};

struct Framebuffer {
    std::array<unsigned char, 256> record{};
    bool ioctl_fails = false;

    friend bool operator==(const Framebuffer &, const Framebuffer &) = default;
};

struct KstatSet {
    std::string module;
    int32_t instance = 0;
    std::string name, ks_class;
    int32_t type = 1;
    std::optional<std::vector<std::pair<std::string, int32_t>>> data;  // null: no data
    bool read_fails = false;

    friend bool operator==(const KstatSet &, const KstatSet &) = default;
};

struct KlrsmMember {
    uint8_t node_id = 0;
    std::string name;

    friend bool operator==(const KlrsmMember &, const KlrsmMember &) = default;
};

struct KlrsmController {
    int32_t controller_id = 0;
    uint64_t config_value = 0;
    std::vector<KlrsmMember> members;

    friend bool operator==(const KlrsmController &, const KlrsmController &) = default;
};

struct Klrsmconf {
    std::vector<std::optional<KlrsmController>> controllers;  // nullopt: get_config gives -1
    std::optional<int32_t> num_controllers;
    std::vector<std::string> missing_symbols;

    friend bool operator==(const Klrsmconf &, const Klrsmconf &) = default;
};

struct DrRecord {
    int32_t board = 0;
    std::string type;
    std::array<std::optional<std::string>, 12> texts;

    friend bool operator==(const DrRecord &, const DrRecord &) = default;
};

struct DrStatus {
    int32_t status = 0;
    std::optional<std::string> error;  // absent: the library's default text
    bool no_error_text = false;        // "error": null: a failure without any text

    friend bool operator==(const DrStatus &, const DrStatus &) = default;
};

struct Dr {
    DrStatus drdaq;
    std::vector<std::string> ap_ids;  // the list drdaq hands out
    std::vector<DrRecord> records;
    DrStatus drGetData;
    std::vector<TextProp> mem_unconfigure;  // attachment-point id -> text, file order
    std::string mem_unconfigure_error = "no such attachment point";

    friend bool operator==(const Dr &, const Dr &) = default;
};

struct Storage {
    std::string machine, platform;

    friend bool operator==(const Storage &, const Storage &) = default;
};

struct HostSettings {
    std::optional<std::string> total_memory = std::string("0 MB");
    std::vector<Storage> storage;
    bool velmor = false;
    std::optional<std::vector<int32_t>> show_boards;  // absent: every board
    std::map<int32_t, std::vector<TextProp>> board_props;

    friend bool operator==(const HostSettings &, const HostSettings &) = default;
};

struct Machine {
    std::string source;  // file name, or "(default)" for the embedded domain
    int32_t format = 1;
    std::optional<std::string> sysinfo_platform;
    PromNode prom;
    std::optional<std::vector<AttachmentPoint>> attachment_points;  // absent: list fails
    int32_t attachment_points_error = 0;  // {"error": N}: config_list_ext returns N
    Devinfo devinfo;
    std::optional<std::string> path_to_inst;  // file text; absent: no file
    // {"file": PATH}: that file, absolute; the platform root links or copies
    // it rather than the loader holding its text (path_to_inst stays absent).
    std::optional<std::string> path_to_inst_file;
    std::vector<std::string> devices;
    std::map<int32_t, Framebuffer> framebuffers;
    std::optional<std::vector<KstatSet>> kstats;  // absent: kstat_open fails
    std::optional<Klrsmconf> klrsmconf;           // absent: library cannot be opened
    std::optional<Dr> dr;                         // absent: drdaq fails
    HostSettings host;
    // "prom": {"dtb": PATH}: PATH as the description gives it.
    std::optional<std::string> prom_blob;
    // The files the description was read from, for whoever follows them:
    // the description itself (when it is a file), then every file it names
    // ({"file"}, {"dtb"}), in the order they were met.
    std::vector<std::string> input_files;

    friend bool operator==(const Machine &, const Machine &) = default;
};

// A description that cannot be used: what() is one line naming the key or
// line at fault (without the file name).
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses and checks a whole description.  base_dir resolves {"file": PATH}
// and {"dtb": PATH}.
Machine parse_machine(const std::string &json_text, const std::string &source,
                      const std::string &base_dir);
// The two parsers under parse_machine, which tries the first and falls back
// on the second.  The fast one gives nothing wherever the checked one would
// refuse the text (and where it cannot be sure it would not); the checked one
// words every fault.  Where both take a text they give the same Machine.
// The fast one parses the text in place, spoiling it; with files::read_slack
// bytes of spare capacity after it, it does not move it.
std::optional<Machine> parse_machine_fast(std::string json_text, const std::string &source,
                                          const std::string &base_dir);
Machine parse_machine_checked(const std::string &json_text, const std::string &source,
                              const std::string &base_dir);
Machine load_machine_file(const std::string &path);
// The text of any file a run reads whole (a description, a saved output, a
// picture table): a regular file within the loader's size limit, with the
// fast parser's spare capacity; LoadError "cannot read: WHY" otherwise.  The
// files a description names are read under the same rules.
std::string read_input_file(const std::string &path);
// The two steps of load_machine_file: read_input_file, and that text, taken
// over and spoilt, as the description of the file path (a text the fast
// parser refuses is read again from the file for the checked one).
Machine parse_machine_file(std::string json_text, const std::string &path);
Machine default_machine();
const std::string &default_machine_text();

// The machine every stand-in layer answers from.  current() loads the
// machine named by MORVANTIS_MACHINE, else the default, on first use and
// throws LoadError when that description is bad.
void set_current(Machine m);
const Machine &current();
// current(), or null when no machine can be loaded; never throws, so that a
// library without a C++ runtime of its own may ask.
const Machine *current_or_null() noexcept;
bool has_current();
void clear_current();

}  // namespace mvsim

#endif
