// SPDX-License-Identifier: MIT
// The page of a domain written in one piece: a fixed frame round the
// picture, the data and the page's own script and style.  No text of the
// domain is ever written into the frame: it reaches the page only inside
// the SVG (escaped by the SVG writer) and the JSON (escaped for its
// element), and the script puts it into the page as text.
#include "page/page.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "output/diff_printouts.h"
#include "page/diff_view.h"
#include "picture/layout.h"
#include "picture/svg.h"

namespace cfgreader {

namespace {

using json = nlohmann::ordered_json;

// A printout gathered in memory, for the parts the page holds.
class Gathered {
  public:
    Gathered() : f_(open_memstream(&buf_, &len_)) {}
    Gathered(const Gathered &) = delete;
    Gathered &operator=(const Gathered &) = delete;
    ~Gathered()
    {
        if (f_ != nullptr)
            std::fclose(f_);
        std::free(buf_);
    }
    std::FILE *file() const { return f_; }
    // What was written; empty when memory ran out.
    std::string text()
    {
        if (f_ == nullptr || std::fflush(f_) != 0 || std::ferror(f_) != 0)
            return {};
        return std::string(buf_, len_);
    }

  private:
    char *buf_ = nullptr;
    std::size_t len_ = 0;
    std::FILE *f_;
};

template <typename Print> std::string gathered(Print print)
{
    Gathered g;
    if (g.file() == nullptr)
        throw std::bad_alloc();
    Sink s(g.file());
    print(s);
    std::string text = g.text();
    if (s.failed() || text.empty())
        throw std::bad_alloc();
    return text;
}

// The XML declaration has no place inside an HTML document.
std::string_view svg_element(std::string_view svg)
{
    if (svg.starts_with("<?xml")) {
        const std::size_t end = svg.find("?>");
        if (end != std::string_view::npos) {
            svg.remove_prefix(end + 2);
            if (svg.starts_with('\n'))
                svg.remove_prefix(1);
        }
    }
    return svg;
}

// The policy: nothing is loaded from anywhere, and of what the page holds
// only its own script and style run.
std::string policy()
{
    return "default-src 'none'; script-src 'sha256-" + page_script_sha256() +
           "'; style-src 'sha256-" + page_style_sha256() + "'; base-uri 'none'; form-action 'none'";
}

// The frame of the page, in order; each part of PageParts goes between two.
constexpr const char *frame_head = "<!DOCTYPE html>\n"
                                   "<html lang=\"en\">\n"
                                   "<head>\n"
                                   "<meta charset=\"utf-8\">\n"
                                   "<meta http-equiv=\"Content-Security-Policy\" content=\"";
constexpr const char *frame_meta = "\">\n"
                                   "<meta name=\"viewport\" content=\"width=device-width, "
                                   "initial-scale=1\">\n"
                                   "<meta name=\"color-scheme\" content=\"light dark\">\n"
                                   "<meta name=\"generator\" content=\"cfgreader\">\n"
                                   "<title>cfgreader</title>\n"
                                   "<style>";
constexpr const char *frame_body = "</style>\n"
                                   "</head>\n"
                                   "<body>\n"
                                   "<header id=\"top\"></header>\n"
                                   "<main id=\"main\">\n"
                                   "<section id=\"picture\" aria-label=\"Physical view\">\n";
constexpr const char *frame_data = "</section>\n"
                                   "</main>\n";

void json_element(Sink &out, const char *id, const std::string &text)
{
    out.put("<script type=\"application/json\" id=\"");
    out.put(id);
    out.put("\">");
    std::string_view t = text;
    while (t.ends_with('\n'))
        t.remove_suffix(1);
    out.put(script_safe_json(t));
    out.put("</script>\n");
}

json condition_facts(const PictureTable &table)
{
    json list = json::array();
    for (const ConditionStyle &c : table.conditions)
        list.push_back({{"name", c.name}, {"fill", c.fill}, {"ink", c.ink}, {"title", c.title}});
    return list;
}

std::string facts_text(const json &facts)
{
    return facts.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string svg_text(const Drawing &d)
{
    return gathered([&](Sink &s) { write_svg(s, d); });
}

}  // namespace

std::string script_safe_json(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    std::size_t plain = 0;
    auto escape = [&](std::size_t at, std::size_t len, const char *as) {
        out.append(text.data() + plain, at - plain);
        out += as;
        plain = at + len;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '<':
            escape(i, 1, "\\u003c");
            break;
        case '>':
            escape(i, 1, "\\u003e");
            break;
        case '&':
            escape(i, 1, "\\u0026");
            break;
        case '\xe2':
            // U+2028 and U+2029 in UTF-8: E2 80 A8, E2 80 A9.
            if (i + 2 < text.size() && text[i + 1] == '\x80' &&
                (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
                escape(i, 3, text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029");
                i += 2;
            }
            break;
        default:
            break;
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    return out;
}

void write_page(Sink &out, const PageParts &parts)
{
    out.put(frame_head);
    out.put(policy());
    out.put(frame_meta);
    out.put(page_style());
    out.put(frame_body);
    out.put(std::string(svg_element(parts.picture)));
    out.put(frame_data);
    json_element(out, "domain", parts.domain);
    json_element(out, "page", parts.facts);
    if (!parts.changes.empty())
        json_element(out, "changes", parts.changes);
    out.put("<script>");
    out.put(page_script());
    out.put("</script>\n</body>\n</html>\n");
}

void print_page(Sink &out, const Result &r, const Shown &shown, const PictureTable &table)
{
    PageParts parts;
    parts.domain = gathered([&](Sink &s) { print_json_compact(s, r, shown, true); });
    parts.picture = svg_text(draw_physical_view(r.platform, r.tree, table, shown));
    parts.facts = facts_text({{"version", 1}, {"conditions", condition_facts(table)}});
    write_page(out, parts);
}

void print_diff_page(Sink &out, const Result &r, const DiffPage &diff, const PictureTable &table)
{
    static const Shown everything;
    const Shown &later_shown = diff.later_shown != nullptr ? *diff.later_shown : everything;
    static const std::vector<Change> none;
    const std::vector<Change> &changes = diff.changes != nullptr ? *diff.changes : none;
    devtree_node *later = diff.later;
    Result shown = r;
    shown.tree = later;
    PageParts parts;
    // Both documents are written before the trees change.
    parts.domain = gathered([&](Sink &s) { print_json_compact(s, shown, later_shown, true); });
    parts.changes = gathered([&](Sink &s) { print_diff_json(s, diff.from, diff.to, changes); });

    DiffView view = put_back_removed(diff.earlier, later, changes);
    const Shown both = diff.selection != nullptr && diff.selection->any()
                           ? select(later, *diff.selection)
                           : Shown();
    Drawing d = draw_physical_view(r.platform, later, table, both, &view.paths);
    mark_changes(d, view, changes);
    parts.picture = svg_text(d);

    json placed = json::array();
    for (const Placed &p : view.placed) {
        json e = {{"path", p.path}};
        e["key"] = p.key ? json(*p.key) : json(nullptr);
        e["after"] = p.after ? json(*p.after) : json(nullptr);
        placed.push_back(std::move(e));
    }
    parts.facts =
        facts_text({{"version", 1},
                    {"conditions", condition_facts(table)},
                    {"diff", {{"from", diff.from}, {"to", diff.to}, {"placed", placed}}}});
    write_page(out, parts);
}

}  // namespace cfgreader
