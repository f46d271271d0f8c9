/* SPDX-License-Identifier: MIT */
// The picture table: how each picture name is drawn, the places inside a
// picture, each model's chassis with its views, and how a board's condition
// is shown.  Read from JSON and checked as it is read, so that drawing never
// meets a value it cannot draw.
#ifndef CFGREADER_PICTURE_TABLE_H
#define CFGREADER_PICTURE_TABLE_H

#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace cfgreader {

// A box inside a picture, from its top left corner.
struct Area {
    int x = 0, y = 0, w = 0, h = 0;
};

// What a picture is, which decides how its shape is drawn (and its words:
// a board's label, type and condition, a unit's caption).
enum class PictureKind : std::uint8_t {
    panel,
    board,
    chip,
    dimm,
    led,
    switch_,
    drive,
    card,
    module,
    unit,
    generic
};

// The kinds by the names the table gives them, in the order messages list
// them.
struct PictureKindName {
    std::string_view name;
    PictureKind kind;
};
inline constexpr std::array<PictureKindName, 11> picture_kinds = {{
    {"panel", PictureKind::panel},
    {"board", PictureKind::board},
    {"chip", PictureKind::chip},
    {"dimm", PictureKind::dimm},
    {"led", PictureKind::led},
    {"switch", PictureKind::switch_},
    {"drive", PictureKind::drive},
    {"card", PictureKind::card},
    {"module", PictureKind::module},
    {"unit", PictureKind::unit},
    {"generic", PictureKind::generic},
}};

// How one picture name is drawn.
struct Shape {
    PictureKind kind = PictureKind::generic;
    std::string fill;  // "#rrggbb"
    int w = 0;
    int h = 0;
    bool hidden = false;    // drawn dashed and translucent
    bool mirrored = false;  // the picture and what lies in it drawn left to right reversed
    std::string layout;     // places inside the picture, for nodes drawn in it
    std::string title;      // what the legend calls it
    // Boards: where the label, the type and the condition are written.
    Area label_at, type_at, badge_at;
};

// Where a location key lies inside a container's picture.
struct Place {
    std::string view;  // chassis places only: the panel
    int x = 0;
    int y = 0;
    int w = 0;  // size drawn for a node without a picture; 0: the generic size
    int h = 0;
    std::string layout;   // the places inside such a node
    std::string picture;  // the picture of such a node; empty: the generic one
    std::string label;    // the name written on such a node ("Power supply 0")
    bool empty = false;   // chassis places: marked when nothing lies there
    // Chassis places: also take the nodes of this key whose container has no
    // place for it (a drive cabled to any board sits in its bay).
    bool from_boards = false;
    // Nodes of up to more_max further parents (the cards of a second bus) take
    // copies of the place, each more_dx/more_dy further on.
    int more_dx = 0;
    int more_dy = 0;
    int more_max = 0;
    int entry = 0;  // the table entry the place was made from
};

using Places = std::unordered_map<std::string, Place>;

struct View {
    std::string name;
    int w = 0;
    int h = 0;
};

struct Model {
    std::vector<View> views;
    Places places;
    std::vector<std::string> order;  // the keys of places in table order
};

// How a board's condition ("condition") is shown: a badge with the word, and
// a frame round the board.
struct ConditionStyle {
    std::string name;   // the condition text, "OK"
    std::string fill;   // the badge
    std::string ink;    // the word on it
    std::string frame;  // the frame; empty: none
    int frame_width = 0;
    int dash = 0;
    std::string title;  // what the legend says of it
};

struct PictureTable {
    Shape generic;
    std::map<std::string, Shape, std::less<>> pictures;
    std::map<std::string, Places, std::less<>> layouts;
    std::map<std::string, Model, std::less<>> models;
    std::vector<ConditionStyle> conditions;  // in legend order
};

struct TableError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a picture table (JSON text); throws TableError naming the key at
// fault.  A table without "conditions" takes the built-in table's.
PictureTable load_pictures(std::string_view text);
// The table built into the program.
const PictureTable &default_pictures();
const std::string &default_pictures_text();

}  // namespace cfgreader

#endif
