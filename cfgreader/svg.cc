// Draws the physical view from the finished tree alone.  A node is drawn when
// it has a picture of its own or a location key; its container is the chassis
// ("pv_parent" "system"), the nearest board ("pv_parent" "board"), or else its
// nearest drawn ancestor, the "-" nodes between them carrying nothing.  What
// cannot be placed is listed in the legend with the reason.  Everything is
// written in tree order with integer coordinates, so equal trees give equal
// bytes.
#include "svg.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace cfgreader {

namespace {

using json = nlohmann::json;

// Formats the failure as "where: what" and throws it as a TableError. As it never returns, the
// readers below can use an iterator right after testing it against end(), with no else branch.
[[noreturn]] void bad(const std::string &where, const std::string &what)
{
    throw TableError(where + ": " + what);
}

// The result refers into o, so o must outlive it. read_table() uses this for the parts a table
// cannot do without, where a missing key is an error and not a default.
const json &member(const json &o, const char *key, const std::string &where)
{
    auto it = o.find(key);
    if (it == o.end())
        bad(where, std::string("missing \"") + key + "\"");
    return *it;
}

// An optional key that is absent reads the same as one holding an empty text. "required" asks for
// the key alone: a present but empty text passes here, and callers that need more check it
// themselves, as colour_at() does.
std::string text_at(const json &o, const char *key, const std::string &where, bool required)
{
    auto it = o.find(key);
    if (it == o.end()) {
        if (required)
            bad(where, std::string("missing \"") + key + "\"");
        return {};
    }
    if (!it->is_string())
        bad(where + "." + key, "not a text");
    return it->get<std::string>();
}

// A key the table does not know is refused, so that a typo (or a key that
// the drawing would never read) does not pass unseen.
void only(const json &o, std::initializer_list<std::string_view> keys, const std::string &where)
{
    // o must already be known to be an object. The top level is checked with an empty where, so
    // its message names the bare key, while deeper ones read like "generic.colour: unknown key".
    for (const auto &[key, value] : o.items())
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            bad(where.empty() ? key : where + "." + key, "unknown key");
}

// Coordinates and sizes stay small, so that sums of them cannot overflow;
// sizes are never negative.
constexpr long long coord_limit = 100000;

int number_at(const json &o, const char *key, const std::string &where, int fallback,
              long long lowest)
{
    auto it = o.find(key);
    if (it == o.end())
        return fallback;
    if (!it->is_number_integer() || it->get<long long>() < lowest ||
        it->get<long long>() > coord_limit)
        bad(where + "." + key, "not an integer from " + std::to_string(lowest) + " to " +
                                   std::to_string(coord_limit));
    return it->get<int>();
}

int int_at(const json &o, const char *key, const std::string &where, int fallback)
{
    return number_at(o, key, where, fallback, -coord_limit);
}

int size_at(const json &o, const char *key, const std::string &where, int fallback)
{
    return number_at(o, key, where, fallback, 0);
}

Shape read_shape(const json &o, const std::string &where)
{
    if (!o.is_object())
        bad(where, "not an object");
    only(o, {"kind", "fill", "w", "h", "layout", "hidden"}, where);
    Shape s;
    s.kind = text_at(o, "kind", where, true);
    s.fill = text_at(o, "fill", where, true);
    s.w = size_at(o, "w", where, 0);
    s.h = size_at(o, "h", where, 0);
    s.layout = text_at(o, "layout", where, false);
    if (auto it = o.find("hidden"); it != o.end()) {
        if (!it->is_boolean())
            bad(where + ".hidden", "not true or false");
        s.hidden = it->get<bool>();
    }
    return s;
}

// A place with "from"/"to" stands for one key per number, at most 256 of them.
void read_places(const json &list, const std::string &where, bool with_view, Places &out)
{
    if (!list.is_array())
        bad(where, "not an array");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const json &o = list[i];
        const std::string at = where + "[" + std::to_string(i) + "]";
        if (!o.is_object())
            bad(at, "not an object");
        if (with_view)
            only(o, {"key", "view", "x", "y", "w", "h", "layout", "from", "to", "dx", "dy"}, at);
        else
            only(o, {"key", "x", "y", "w", "h", "layout", "from", "to", "dx", "dy"}, at);
        const std::string key = text_at(o, "key", at, true);
        Place p;
        p.view = text_at(o, "view", at, with_view);
        p.x = int_at(o, "x", at, 0);
        p.y = int_at(o, "y", at, 0);
        p.w = size_at(o, "w", at, 0);
        p.h = size_at(o, "h", at, 0);
        p.layout = text_at(o, "layout", at, false);
        if (o.find("from") == o.end()) {
            out[key] = p;
            continue;
        }
        const int from = int_at(o, "from", at, 0);
        const int to = int_at(o, "to", at, from);
        if (to < from || to - from > 255)
            bad(at, "\"from\"..\"to\" must hold 1 to 256 numbers");
        const int dx = int_at(o, "dx", at, 0);
        const int dy = int_at(o, "dy", at, 0);
        for (int n = from; n <= to; ++n) {
            Place q = p;
            q.x += (n - from) * dx;
            q.y += (n - from) * dy;
            out[key + std::to_string(n)] = q;
        }
    }
}

// Text for XML content and attribute values; bytes outside printable ASCII
// are shown as \xNN, as the text printout does.
std::string xml(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

std::string_view prop_of(const devtree_node *n, std::string_view name, bool &found)
{
    // The last value of a name is the one in force.
    found = false;
    std::string_view v;
    for (const devtree_prop *p = n->dt_props; p != nullptr; p = p->dp_next)
        if (p->dp_name != nullptr && name == p->dp_name) {
            found = true;
            v = p->dp_value ? p->dp_value : "";
        }
    return v;
}

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

struct Drawn {
    Box box;
    bool mirrored = false;
    const Places *places = nullptr;
};

// The three properties that decide whether and where a node is drawn. The views point into the
// property strings of the node, which is enough because visit() and place() use them only while
// the tree is there.
struct NodeView {
    bool has_image = false;
    std::string_view image;
    bool has_pdistr = false;
    std::string_view pdistr;
    bool has_parent_kind = false;
    std::string_view parent_kind;

    // A picture of its own: an "image_name" other than "-" and empty.
    bool pictured() const { return has_image && image != "-" && !image.empty(); }
    // A location alone is enough, even an empty one. A picture without a location counts as well,
    // so that place() gets to list it with the reason and it does not vanish silently.
    bool drawn() const { return pictured() || has_pdistr; }
};

NodeView view_of(const devtree_node *n)
{
    NodeView v;
    v.image = prop_of(n, "image_name", v.has_image);
    v.pdistr = prop_of(n, "pdistr", v.has_pdistr);
    v.parent_kind = prop_of(n, "pv_parent", v.has_parent_kind);
    return v;
}

class Painter {
  public:
    Painter(std::FILE *out, const PictureTable &t, const Shown &shown)
        : out_(out), table_(t), shown_(shown)
    {
    }

    void run(const char *platform, const devtree_node *root);

  private:
    struct Entry {
        std::string id, path, reason;
    };

    void visit(const devtree_node *n, const std::string &path, Shown::Part part);
    void place(const devtree_node *n, const NodeView &v, const std::string &path);
    const devtree_node *container_of(const devtree_node *n, const NodeView &v, std::string &why);
    void shape(const Shape &s, const Box &b, bool mirrored);
    std::string unique_id(const std::string &path);

    std::FILE *out_;
    const PictureTable &table_;
    const Shown &shown_;  // the nodes drawn
    const Model *model_ = nullptr;
    const devtree_node *root_ = nullptr;
    std::unordered_map<const devtree_node *, Drawn> drawn_;
    std::unordered_map<std::string, Box> panels_;
    std::unordered_set<std::string> ids_;
    std::vector<Entry> legend_;
    std::string body_;
};

std::string Painter::unique_id(const std::string &path)
{
    // Sibling nodes of one name would share a path; later ones get ~2, ~3...
    std::string id = svg_id(path);
    std::string candidate = id;
    for (int k = 2; !ids_.insert(candidate).second; ++k)
        candidate = id + "~" + std::to_string(k);
    return candidate;
}

const devtree_node *Painter::container_of(const devtree_node *n, const NodeView &v,
                                          std::string &why)
{
    if (v.has_parent_kind) {
        if (v.parent_kind == "system")
            return root_;
        if (v.parent_kind != "board") {
            why = "container kind \"" + std::string(v.parent_kind) + "\" unknown";
            return nullptr;
        }
        for (const devtree_node *a = n->dt_parent; a != nullptr; a = a->dt_parent)
            if (a->dt_name != nullptr && std::string_view(a->dt_name).starts_with("board"))
                return a;
        why = "no board above it";
        return nullptr;
    }
    for (const devtree_node *a = n->dt_parent; a != nullptr; a = a->dt_parent)
        if (a == root_ || view_of(a).drawn())
            return a;
    why = "no container above it";
    return nullptr;
}

void Painter::place(const devtree_node *n, const NodeView &v, const std::string &path)
{
    const std::string id = unique_id(path);
    auto refuse = [&](std::string reason) { legend_.push_back({id, path, std::move(reason)}); };

    const Shape *s = &table_.generic;
    std::string cls = "no-picture";
    if (v.pictured()) {
        auto it = table_.pictures.find(v.image);
        if (it == table_.pictures.end())
            return refuse("picture \"" + std::string(v.image) + "\" unknown");
        s = &it->second;
        cls = std::string(v.image);
    }
    if (!v.has_pdistr)
        return refuse("picture \"" + cls + "\" has no location");
    std::string why;
    const devtree_node *c = container_of(n, v, why);
    if (c == nullptr)
        return refuse(why);
    auto cd = drawn_.find(c);
    if (cd == drawn_.end())
        return refuse("its container is not placed");
    const std::string key(v.pdistr);
    const Place *p = nullptr;
    Box origin = cd->second.box;
    if (c == root_) {
        if (model_ == nullptr)
            return refuse("no places for this platform");
        auto it = model_->places.find(key);
        if (it == model_->places.end())
            return refuse("location " + key + " unknown in the chassis");
        auto panel = panels_.find(it->second.view);
        if (panel == panels_.end())
            return refuse("location " + key + " lies in view \"" + it->second.view +
                          "\", not shown");
        p = &it->second;
        origin = panel->second;
    } else {
        const Places *places = cd->second.places;
        auto it = places ? places->find(key) : Places::const_iterator{};
        if (places == nullptr || it == places->end())
            return refuse("location " + key + " unknown in its container");
        p = &it->second;
    }

    // A picture has its own size; a node without one fills its place, or
    // takes the generic size where the place gives none.
    Box b;
    const bool own = s != &table_.generic;
    b.w = own && s->w > 0 ? s->w : p->w > 0 ? p->w : table_.generic.w;
    b.h = own && s->h > 0 ? s->h : p->h > 0 ? p->h : table_.generic.h;
    const bool flip = cd->second.mirrored;
    b.x = flip ? origin.x + origin.w - p->x - b.w : origin.x + p->x;
    b.y = origin.y + p->y;

    Drawn d;
    d.box = b;
    d.mirrored = flip != s->mirrored;
    // A node without a picture of its own holds what its place says it holds.
    const std::string &layout = s == &table_.generic ? p->layout : s->layout;
    if (auto l = table_.layouts.find(layout); l != table_.layouts.end())
        d.places = &l->second;
    drawn_[n] = d;

    char head[160];
    std::snprintf(head, sizeof head, "\" data-box=\"%d %d %d %d\" data-location=\"", b.x, b.y, b.w,
                  b.h);
    body_ += "<g id=\"" + id + "\" class=\"" + xml(cls) + head + xml(key) + "\"";
    if (s->hidden)
        body_ += " opacity=\"0.4\"";
    body_ += "><title>" + xml(path) + "</title>";
    shape(*s, b, d.mirrored);
    body_ += "</g>\n";
}

// One picture kind at its box.  Kinds with a detail on one side show the
// mirroring of the "-inv" pictures.
void Painter::shape(const Shape &s, const Box &b, bool mirrored)
{
    char buf[512];
    const std::string fill = xml(s.fill);
    const char *dash = s.hidden ? " stroke-dasharray=\"3 2\"" : "";
    auto add = [&](int n) { body_.append(buf, static_cast<std::size_t>(std::max(0, n))); };
    if (mirrored) {
        add(std::snprintf(buf, sizeof buf, "<g transform=\"matrix(-1 0 0 1 %d 0)\">",
                          2 * b.x + b.w));
    }
    if (s.kind == "led") {
        add(std::snprintf(buf, sizeof buf,
                          "<circle cx=\"%d\" cy=\"%d\" r=\"%d\" fill=\"%s\" stroke=\"#111\"/>",
                          b.x + b.w / 2, b.y + b.h / 2, b.w / 2, fill.c_str()));
    } else {
        add(std::snprintf(buf, sizeof buf,
                          "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" rx=\"%d\" "
                          "fill=\"%s\" stroke=\"#222\"%s/>",
                          b.x, b.y, b.w, b.h, s.kind == "module" || s.kind == "switch" ? 3 : 0,
                          fill.c_str(), dash));
        if (s.kind == "board" || s.kind == "card")
            add(std::snprintf(buf, sizeof buf,
                              "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#999\"/>",
                              b.x, b.y, s.kind == "board" ? 6 : 4, b.h));
        else if (s.kind == "chip")
            add(std::snprintf(buf, sizeof buf,
                              "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#888\"/>",
                              b.x + b.w / 4, b.y + b.h / 4, b.w / 2, b.h / 2));
        else if (s.kind == "drive")
            add(std::snprintf(buf, sizeof buf,
                              "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"2\" fill=\"#111\"/>",
                              b.x + 10, b.y + b.h / 2 - 1, b.w * 3 / 5));
        else if (s.kind == "switch")
            add(std::snprintf(buf, sizeof buf,
                              "<circle cx=\"%d\" cy=\"%d\" r=\"%d\" fill=\"#555\"/>",
                              b.x + b.w / 2, b.y + b.h / 2, b.h / 3));
        else if (s.kind == "generic")
            add(std::snprintf(buf, sizeof buf,
                              "<path d=\"M%d %dL%d %d\" stroke=\"#666\"/>", b.x, b.y + b.h,
                              b.x + b.w, b.y));
    }
    if (mirrored)
        body_ += "</g>";
}

void Painter::visit(const devtree_node *n, const std::string &path, Shown::Part part)
{
    // The loader bounds the tree's depth, so the recursion is bounded too.
    for (const devtree_node *c = n->dt_child; c != nullptr; c = c->dt_sibling) {
        const Shown::Part cp = shown_.part(c, part);
        if (cp == Shown::Part::none)
            continue;
        const std::string p = path + "/" + (c->dt_name ? c->dt_name : "(null)");
        NodeView v = view_of(c);
        if (v.drawn())
            place(c, v, p);
        visit(c, p, cp);
    }
}

void Painter::run(const char *platform, const devtree_node *root)
{
    root_ = root;
    const std::string plat = platform ? platform : "";
    if (auto it = table_.models.find(plat); it != table_.models.end())
        model_ = &it->second;
    else
        std::fprintf(stderr, "cfgreader: no pictures for the platform \"%s\"\n", plat.c_str());

    // The panels named by the root's view points, left to right.
    std::vector<View> shown;
    if (model_ != nullptr && root != nullptr) {
        bool have = false;
        std::string_view points = prop_of(root, "view_points", have);
        if (!have) {
            shown = model_->views;
        } else {
            while (!points.empty()) {
                std::size_t sp = points.find(' ');
                std::string_view name = points.substr(0, sp);
                points = sp == std::string_view::npos ? "" : points.substr(sp + 1);
                if (name.empty())
                    continue;
                bool known = false;
                for (const View &vw : model_->views)
                    if (vw.name == name) {
                        shown.push_back(vw);
                        known = true;
                    }
                if (!known)
                    std::fprintf(stderr, "cfgreader: no view \"%s\" in the pictures of %s\n",
                                 std::string(name).c_str(), plat.c_str());
            }
        }
    }
    if (shown.empty())
        shown.push_back({"", 400, 200});

    constexpr int margin = 20, top = 44;
    int width = margin, height = 0;
    for (const View &vw : shown) {
        panels_[vw.name] = {width, top, vw.w, vw.h};
        width += vw.w + margin;
        height = std::max(height, vw.h);
    }
    height += top + margin;

    std::string chassis;
    if (root != nullptr) {
        const std::string path = std::string("/") + (root->dt_name ? root->dt_name : "(null)");
        NodeView v = view_of(root);
        const std::string id = unique_id(path);
        auto pic = table_.pictures.find(v.pictured() ? v.image : std::string_view("chassis"));
        const Shape &s = pic != table_.pictures.end() ? pic->second : table_.generic;
        chassis = "<g id=\"" + id + "\" class=\"" + xml(v.pictured() ? v.image : "chassis") +
                  "\"><title>" + xml(path) + "</title>";
        char buf[320];
        for (const View &vw : shown) {
            const Box &b = panels_[vw.name];
            std::snprintf(buf, sizeof buf,
                          "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\" "
                          "stroke=\"#333\" stroke-width=\"2\"/><text x=\"%d\" y=\"%d\">",
                          b.x, b.y, b.w, b.h, xml(s.fill).c_str(), b.x, b.y - 8);
            chassis += buf + xml(vw.name) + "</text>";
        }
        chassis += "</g>\n";
        drawn_[root] = {{margin, top, width - 2 * margin, height - top - margin}, false, nullptr};
        visit(root, path, shown_.root());
    }

    constexpr int line = 16;
    if (!legend_.empty())
        height += 2 * line + static_cast<int>(legend_.size()) * line;

    std::fprintf(out_,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                 "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n"
                 "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n"
                 "<text x=\"%d\" y=\"18\" font-size=\"14\">%s</text>\n",
                 width, height, width, height, margin, xml(plat).c_str());
    std::fputs(chassis.c_str(), out_);
    std::fputs(body_.c_str(), out_);
    if (!legend_.empty()) {
        int y = height - static_cast<int>(legend_.size()) * line - line / 2;
        std::fprintf(out_, "<g id=\"legend\" class=\"legend\"><text x=\"%d\" y=\"%d\" "
                           "font-weight=\"bold\">Not placed</text>\n",
                     margin, y - line);
        for (const Entry &e : legend_) {
            std::fprintf(out_,
                         "<text id=\"%s\" class=\"legend-entry\" x=\"%d\" y=\"%d\"><title>%s"
                         "</title>%s: %s</text>\n",
                         e.id.c_str(), margin, y, xml(e.path).c_str(), xml(e.path).c_str(),
                         xml(e.reason).c_str());
            y += line;
        }
        std::fputs("</g>\n", out_);
    }
    std::fputs("</svg>\n", out_);
}

}  // namespace

std::string svg_id(std::string_view path)
{
    std::string id = "n";
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.') {
            id += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "_%02x", c);
            id += buf;
        }
    }
    return id;
}

PictureTable load_pictures(std::string_view text)
{
    // The table nests five levels deep; anything far deeper is no table,
    // and is not even kept while it is read.
    constexpr int max_depth = 16;
    int deepest = 0;
    const json::parser_callback_t depth = [&deepest](int d, json::parse_event_t, json &) {
        deepest = std::max(deepest, d);
        return d <= max_depth;
    };
    json doc = json::parse(text.begin(), text.end(), depth, false);
    if (deepest > max_depth)
        bad("(table)", "nested deeper than " + std::to_string(max_depth) + " levels");
    if (doc.is_discarded() || !doc.is_object())
        bad("(table)", "not a JSON object");
    only(doc, {"format", "comment", "generic", "pictures", "layouts", "models"}, "");
    if (auto f = doc.find("format"); f != doc.end() && *f != "cfgmorvantis-pictures 1")
        bad("format", "not \"cfgmorvantis-pictures 1\"");
    PictureTable t;
    t.generic = read_shape(member(doc, "generic", "(table)"), "generic");
    const json &pics = member(doc, "pictures", "(table)");
    if (!pics.is_object())
        bad("pictures", "not an object");
    // Mirrored pictures take the shape of their plain picture, read first.
    for (const auto &[name, o] : pics.items())
        if (!o.contains("mirror_of"))
            t.pictures[name] = read_shape(o, "pictures." + name);
    for (const auto &[name, o] : pics.items())
        if (o.contains("mirror_of")) {
            only(o, {"mirror_of"}, "pictures." + name);
            const std::string of = text_at(o, "mirror_of", "pictures." + name, true);
            auto it = t.pictures.find(of);
            if (it == t.pictures.end())
                bad("pictures." + name + ".mirror_of", "no plain picture \"" + of + "\"");
            Shape s = it->second;
            s.mirrored = true;
            t.pictures[name] = s;
        }
    const json &layouts = member(doc, "layouts", "(table)");
    if (!layouts.is_object())
        bad("layouts", "not an object");
    for (const auto &[name, list] : layouts.items())
        read_places(list, "layouts." + name, false, t.layouts[name]);
    const json &models = member(doc, "models", "(table)");
    if (!models.is_object())
        bad("models", "not an object");
    for (const auto &[name, o] : models.items()) {
        const std::string at = "models." + name;
        if (!o.is_object())
            bad(at, "not an object");
        only(o, {"views", "places"}, at);
        Model &m = t.models[name];
        const json &views = member(o, "views", at);
        if (!views.is_array())
            bad(at + ".views", "not an array");
        for (std::size_t i = 0; i < views.size(); ++i) {
            const std::string vat = at + ".views[" + std::to_string(i) + "]";
            if (!views[i].is_object())
                bad(vat, "not an object");
            only(views[i], {"name", "w", "h"}, vat);
            m.views.push_back({text_at(views[i], "name", vat, true),
                               size_at(views[i], "w", vat, 400), size_at(views[i], "h", vat, 200)});
        }
        read_places(member(o, "places", at), at + ".places", true, m.places);
    }
    return t;
}

const PictureTable &default_pictures()
{
    static const PictureTable table = load_pictures(default_pictures_text());
    return table;
}

void print_svg(std::FILE *out, const char *platform, const devtree_node *root,
               const PictureTable &table, const Shown &shown)
{
    Painter(out, table, shown).run(platform, root);
}

}  // namespace cfgreader
