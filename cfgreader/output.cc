// The two printouts of a finished run: indented text, one node a line with
// its properties, and one JSON document.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "driver.h"

namespace cfgreader {

namespace {

// Quotes, backslashes and unprintable bytes escaped, so that no text of the
// tree can start a line of its own or reach the terminal as a control.
std::string escaped(std::string_view v)
{
    std::string out;
    for (unsigned char c : v) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A value in double quotes.
std::string quoted(std::string_view v)
{
    return "\"" + escaped(v) + "\"";
}

void print_node(std::FILE *out, const devtree_node *n, int depth)
{
    for (; n != nullptr; n = n->dt_sibling) {
        std::string line(static_cast<std::size_t>(depth) * 2, ' ');
        line += n->dt_name ? escaped(n->dt_name) : "(null)";
        if (n->dt_label != nullptr)
            line += " <" + escaped(n->dt_label) + ">";
        for (const devtree_prop *p = n->dt_props; p != nullptr; p = p->dp_next)
            line += " " + (p->dp_name ? escaped(p->dp_name) : std::string("(null)")) + "=" +
                    quoted(p->dp_value ? p->dp_value : "");
        std::fprintf(out, "%s\n", line.c_str());
        print_node(out, n->dt_child, depth + 1);
    }
}

using json = nlohmann::ordered_json;

json text_or_null(const char *s)
{
    return s != nullptr ? json(s) : json(nullptr);
}

json node_json(const devtree_node *n)
{
    json props = json::object();
    for (const devtree_prop *p = n->dt_props; p != nullptr; p = p->dp_next)
        props[p->dp_name ? p->dp_name : "(null)"] = p->dp_value ? p->dp_value : "";
    json children = json::array();
    for (const devtree_node *c = n->dt_child; c != nullptr; c = c->dt_sibling)
        children.push_back(node_json(c));
    return json{{"name", text_or_null(n->dt_name)},
                {"label", text_or_null(n->dt_label)},
                {"props", std::move(props)},
                {"children", std::move(children)}};
}

}  // namespace

void print_text(std::FILE *out, const Result &r)
{
    auto text = [](const char *s) { return s ? escaped(s) : std::string("(none)"); };
    std::fprintf(out, "platform: %s\n", text(r.platform).c_str());
    std::fprintf(out, "banner: %s\n", text(r.banner).c_str());
    std::fprintf(out, "clock: %s\n", text(r.clock).c_str());
    for (const board_rec *b = r.boards; b != nullptr; b = b->br_next)
        std::fprintf(out, "board %d: type %d %s\n", b->br_num, b->br_type,
                     text(b->br_type_name).c_str());
    print_node(out, r.tree, 0);
}

void print_json(std::FILE *out, const Result &r)
{
    json boards = json::array();
    for (const board_rec *b = r.boards; b != nullptr; b = b->br_next)
        boards.push_back(json{{"num", b->br_num},
                              {"type", b->br_type},
                              {"type_name", text_or_null(b->br_type_name)}});
    json doc{{"version", 1},
             {"platform", text_or_null(r.platform)},
             {"banner", text_or_null(r.banner)},
             {"clock", text_or_null(r.clock)},
             {"boards", std::move(boards)},
             {"tree", r.tree ? node_json(r.tree) : json(nullptr)}};
    // Bytes that are not UTF-8 are replaced, so the document stays valid.
    std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace);
    std::fprintf(out, "%s\n", text.c_str());
}

}  // namespace cfgreader
