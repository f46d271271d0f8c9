// SPDX-License-Identifier: MIT
#include "saved_tree.h"

#include <nlohmann/json.hpp>

#include <string_view>

#include "host_internal.h"

namespace cfgreader {

namespace {

// Ordered: a node's properties keep the order they were written in.
using json = nlohmann::ordered_json;

// Nodes nest no deeper than this in a printout the program can write (the
// description loader bounds the firmware tree well below it).
constexpr int max_depth = 256;

constexpr std::string_view printout_keys[] = {"version", "machine", "changed", "platform",
                                              "banner",  "clock",   "boards",  "tree"};

bool printout_key(std::string_view k)
{
    for (std::string_view p : printout_keys)
        if (k == p)
            return true;
    return false;
}

// Reads the top-level keys only and stops as soon as the answer is known:
// at the first key a printout does not have, or at "tree" after "version".
class TopKeys : public nlohmann::json_sax<json> {
  public:
    bool saved = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override
    {
        ++depth_;
        return true;
    }
    bool end_object() override
    {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override
    {
        // An array at the top is no printout.
        return ++depth_ > 1;
    }
    bool end_array() override
    {
        --depth_;
        return true;
    }
    bool key(string_t &k) override
    {
        if (depth_ != 1)
            return true;
        if (!printout_key(k))
            return false;
        if (k == "version")
            version_ = true;
        if (k == "tree") {
            saved = version_;
            return false;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }

  private:
    int depth_ = 0;
    bool version_ = false;
};

[[noreturn]] void fault(const std::string &where, const std::string &what)
{
    throw SavedError(where + ": " + what);
}

const char *text_or_null(const json &v, const std::string &where)
{
    if (v.is_null())
        return nullptr;
    if (!v.is_string())
        fault(where, "not a text");
    return v.get_ref<const std::string &>().c_str();
}

const json &member(const json &obj, const char *k, const std::string &where)
{
    auto it = obj.find(k);
    if (it == obj.end())
        fault(where, std::string("no \"") + k + "\"");
    return *it;
}

// Fills n (already made, with its name) from the DevNode v.
void fill(devtree_node *n, const json &v, const std::string &where, int depth)
{
    // The path of a node that deep would not make a short line.
    if (depth > max_depth)
        fault("tree", "nodes nested deeper than " + std::to_string(max_depth) + " levels");
    if (const char *label = text_or_null(member(v, "label", where), where + ".label"))
        n->dt_label = cfstrdup(label);
    const json &props = member(v, "props", where);
    if (!props.is_object())
        fault(where + ".props", "not an object");
    for (auto it = props.begin(); it != props.end(); ++it) {
        if (!it.value().is_string())
            fault(where + ".props." + it.key(), "not a text");
        devtree_addprop(n, it.key().c_str(), it.value().get_ref<const std::string &>().c_str());
    }
    const json &children = member(v, "children", where);
    if (!children.is_array())
        fault(where + ".children", "not an array");
    for (std::size_t i = 0; i < children.size(); ++i) {
        const std::string at = where + ".children[" + std::to_string(i) + "]";
        const json &c = children[i];
        if (!c.is_object())
            fault(at, "not an object");
        const char *name = text_or_null(member(c, "name", at), at + ".name");
        fill(insert_devtree_node(n, 0, name), c, at, depth + 1);
    }
}

}  // namespace

void TreeFree::operator()(devtree_node *n) const
{
    cfghost::free_devtree(n);
}

bool is_saved_output(const std::string &text)
{
    TopKeys keys;
    json::sax_parse(text, &keys, json::input_format_t::json, false);
    return keys.saved;
}

OwnedTree read_saved_tree(const std::string &text)
{
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception &e) {
        // The library's text begins "[json.exception.parse_error.101] parse
        // error at line L, column C: ..." (or its tag for a number too large
        // to hold); the tag is left out.
        std::string what = e.what();
        if (std::size_t at = what.find("] "); at != std::string::npos)
            what.erase(0, at + 2);
        throw SavedError(what);
    }
    if (!doc.is_object())
        throw SavedError("not a JSON object");
    const json &version = member(doc, "version", "the printout");
    if (!version.is_number_integer() || version.get<long long>() != 1)
        fault("version", "not 1");
    const json &tree = member(doc, "tree", "the printout");
    if (tree.is_null())
        return OwnedTree();
    if (!tree.is_object())
        fault("tree", "not an object");
    const char *name = text_or_null(member(tree, "name", "tree"), "tree.name");
    OwnedTree root(cfghost::new_devtree_root(name));
    fill(root.get(), tree, "tree", 0);
    return root;
}

}  // namespace cfgreader
