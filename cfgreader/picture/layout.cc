// SPDX-License-Identifier: MIT
// Draws the physical view from the finished tree alone.  A node is drawn when
// it has a picture of its own or a location key; its container is the chassis
// ("pv_parent" "system"), the nearest board ("pv_parent" "board"), or else its
// nearest drawn ancestor, the "-" nodes between them carrying nothing.  Every
// part is drawn inside its container's group, so that what lies on a board is
// in the board's element.  Boards carry their label, type and condition in
// words; what cannot be placed, and what finds its place taken, is listed in
// the legend with the reason.  Everything is laid out in tree order with
// integer coordinates, so equal trees give equal drawings.
#include "picture/layout.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "picture/legend.h"
#include "picture/node_view.h"
#include "picture/parts.h"
#include "picture/seats.h"
#include "tree/tree_path.h"

namespace cfgreader {

namespace {

std::string box_text(const Area &b)
{
    char buf[48];
    char *at = buf;
    for (int v : {b.x, b.y, b.w, b.h}) {
        if (at != buf)
            *at++ = ' ';
        at = std::to_chars(at, buf + sizeof buf, v).ptr;
    }
    return std::string(buf, at);
}

constexpr int margin = drawing_margin;
constexpr int top = 44;

class Painter {
  public:
    Painter(const PictureTable &t, const char *platform, const Shown &shown, const PathMap *paths)
        : table_(t), platform_(platform ? platform : ""), shown_(shown), given_paths_(paths)
    {
        legend_.conditions = &t.conditions;
    }

    Drawing run(const devtree_node *root);

  private:
    struct Drawn {
        Group *group = nullptr;
        Area box;
        bool mirrored = false;
        const Places *places = nullptr;
    };
    // What lies above a node on the way down: the nearest drawn node (or the
    // root) and the nearest board.
    struct Above {
        const devtree_node *drawn = nullptr;
        const devtree_node *board = nullptr;
    };
    // Where a node goes: the place, in the drawing of its container (the
    // root for a chassis place), from the box of the container's picture or
    // the panel.
    struct Spot {
        const devtree_node *container = nullptr;
        Group *group = nullptr;
        const Place *place = nullptr;
        Area origin;
        bool mirrored = false;
    };

    std::vector<View> shown_views(const devtree_node *root) const;
    void draw_chassis(const devtree_node *root, const std::vector<View> &views, int width,
                      int height);
    void visit(const devtree_node *n, Above above, Shown::Part part);
    void place(const devtree_node *n, const NodeView &v, const Above &above);
    bool picture_of(const NodeView &v, const Shape *&s, std::string &cls, std::string &why) const;
    std::optional<Spot> spot_of(const NodeView &v, const Above &above, std::string &why);
    bool in_chassis(const std::string &key, Spot &spot, std::string &why) const;
    const devtree_node *container_of(const NodeView &v, const Above &above, std::string &why);
    void draw_part(Group &g, const devtree_node *n, const Shape &s, const Place &p, const Area &b,
                   bool mirrored);
    void empty_places();
    void note_picture(const Shape &s);
    const ConditionStyle &condition_style(std::string_view name) const;
    const std::string &path(const devtree_node *n) const { return paths_->at(n); }

    const PictureTable &table_;
    std::string platform_;
    const Shown &shown_;  // the nodes drawn
    const PathMap *given_paths_;
    const Model *model_ = nullptr;
    const devtree_node *root_ = nullptr;
    PathMap own_paths_;
    const PathMap *paths_ = &own_paths_;
    Drawing drawing_;
    Group *chassis_ = nullptr;
    std::unordered_map<const devtree_node *, Drawn> drawn_;
    std::unordered_map<std::string, Area> panels_;
    Seats seats_;
    std::unordered_set<const Shape *> noted_;
    LegendItems legend_;
};

const ConditionStyle &Painter::condition_style(std::string_view name) const
{
    static const ConditionStyle plain{"", "#bdbdbd", "#000000", "", 0, 0, ""};
    const ConditionStyle *unknown = nullptr;
    for (const ConditionStyle &c : table_.conditions) {
        if (c.name == name)
            return c;
        if (c.name == "UNKNOWN")
            unknown = &c;
    }
    return unknown != nullptr ? *unknown : plain;
}

void Painter::note_picture(const Shape &s)
{
    if (!noted_.insert(&s).second)
        return;
    // A mirrored picture and its plain one are one entry of the legend.
    for (const Shape *u : legend_.pictures)
        if (u->kind == s.kind && u->fill == s.fill && u->title == s.title && u->hidden == s.hidden)
            return;
    legend_.pictures.push_back(&s);
}

const devtree_node *Painter::container_of(const NodeView &v, const Above &above, std::string &why)
{
    if (v.has_parent_kind) {
        if (v.parent_kind == "system")
            return root_;
        if (v.parent_kind != "board") {
            why = "container kind \"" + std::string(v.parent_kind) + "\" unknown";
            return nullptr;
        }
        if (above.board == nullptr)
            why = "no board above it";
        return above.board;
    }
    if (above.drawn == nullptr)
        why = "no container above it";
    return above.drawn;
}

// The node's own picture, if it names one, and that it has a location; false
// with the reason.
bool Painter::picture_of(const NodeView &v, const Shape *&s, std::string &cls,
                         std::string &why) const
{
    if (v.pictured()) {
        auto it = table_.pictures.find(v.image);
        if (it == table_.pictures.end()) {
            why = "picture \"" + std::string(v.image) + "\" unknown";
            return false;
        }
        s = &it->second;
        cls = std::string(v.image);
    }
    if (!v.has_pdistr) {
        why = "picture \"" + cls + "\" has no location";
        return false;
    }
    return true;
}

// The chassis place of key, in the panel of its view.
bool Painter::in_chassis(const std::string &key, Spot &spot, std::string &why) const
{
    if (model_ == nullptr) {
        why = "no places for this platform";
        return false;
    }
    auto it = model_->places.find(key);
    if (it == model_->places.end()) {
        why = "location " + key + " unknown in the chassis";
        return false;
    }
    auto panel = panels_.find(it->second.view);
    if (panel == panels_.end()) {
        why = "location " + key + " lies in view \"" + it->second.view + "\", not shown";
        return false;
    }
    spot.container = root_;
    spot.group = drawn_.at(root_).group;
    spot.place = &it->second;
    spot.origin = panel->second;
    spot.mirrored = false;
    return true;
}

// The place of a node's location key in its container: the container's own
// place of that key, else a bay of the chassis that takes it from any board;
// none, with the reason, when the node cannot be placed.
std::optional<Painter::Spot> Painter::spot_of(const NodeView &v, const Above &above,
                                              std::string &why)
{
    const devtree_node *c = container_of(v, above, why);
    if (c == nullptr)
        return std::nullopt;
    auto cd = drawn_.find(c);
    if (cd == drawn_.end()) {
        why = "its container is not placed";
        return std::nullopt;
    }
    const std::string key(v.pdistr);
    Spot spot;
    if (c != root_) {
        const Places *places = cd->second.places;
        auto it = places ? places->find(key) : Places::const_iterator{};
        if (places != nullptr && it != places->end()) {
            spot = {c, cd->second.group, &it->second, cd->second.box, cd->second.mirrored};
            return spot;
        }
        // A bay of the chassis takes it wherever it is cabled.
        auto bay = model_ != nullptr ? model_->places.find(key) : Places::const_iterator{};
        if (model_ == nullptr || bay == model_->places.end() || !bay->second.from_boards) {
            why = "location " + key + " unknown in its container";
            return std::nullopt;
        }
    }
    if (!in_chassis(key, spot, why))
        return std::nullopt;
    return spot;
}

void Painter::place(const devtree_node *n, const NodeView &v, const Above &above)
{
    const std::string &node_path = path(n);
    const std::string id = svg_id(node_path);
    const Shape *s = nullptr;
    std::string cls = "no-picture";
    std::string why;
    std::optional<Spot> spot;
    if (!picture_of(v, s, cls, why) || !(spot = spot_of(v, above, why))) {
        legend_.unplaced.push_back({id, node_path, std::move(why)});
        return;
    }
    const Place &p = *spot->place;
    const std::string key(v.pdistr);

    // A node without a picture of its own takes its place's picture, if any.
    if (s == nullptr && !p.picture.empty()) {
        s = &table_.pictures.find(p.picture)->second;
        cls = p.picture;
    }
    const bool own = s != nullptr;
    if (s == nullptr)
        s = &table_.generic;

    int more = 0;
    const int copy = seats_.take(n, spot->container, key, p, more);
    if (copy < 0) {
        legend_.shared.push_back({id, node_path,
                                  "at " + key + " in " + path(spot->container) + ", shown as +" +
                                      std::to_string(more) + " more"});
        return;
    }

    // A picture has its own size; a node without one fills its place, or
    // takes the generic size where the place gives none.
    Area b;
    b.w = own && s->w > 0 ? s->w : p.w > 0 ? p.w : table_.generic.w;
    b.h = own && s->h > 0 ? s->h : p.h > 0 ? p.h : table_.generic.h;
    const int px = p.x + copy * p.more_dx;
    const Area &origin = spot->origin;
    b.x = spot->mirrored ? origin.x + origin.w - px - b.w : origin.x + px;
    b.y = origin.y + p.y + copy * p.more_dy;

    Group &g = spot->group->add_child();
    g.id = id;
    g.cls = cls;
    g.title = node_path;
    g.data = {{"path", node_path}, {"box", box_text(b)}, {"location", key}};
    if (s->hidden)
        g.opacity = part_look.hidden_opacity;
    Drawn d;
    d.group = &g;
    d.box = b;
    d.mirrored = spot->mirrored != s->mirrored;
    // A node without a picture of its own holds what its place says it holds.
    const std::string &layout = s->layout.empty() ? p.layout : s->layout;
    if (auto l = table_.layouts.find(layout); l != table_.layouts.end())
        d.places = &l->second;
    drawn_[n] = d;
    seats_.sit(spot->container, key, copy, g, b);

    note_picture(*s);
    draw_part(g, n, *s, p, b, d.mirrored);
}

// The part's shape and what its kind writes on it.
void Painter::draw_part(Group &g, const devtree_node *n, const Shape &s, const Place &p,
                        const Area &b, bool mirrored)
{
    draw_shape(g, s, b, mirrored);
    bool found = false;
    switch (s.kind) {
    case PictureKind::board: {
        BoardWords words;
        std::string_view label = prop_of(n, "label_name", found);
        words.label =
            shown_text(found ? label : std::string_view(n->dt_name ? n->dt_name : "(null)"));
        std::string_view type = prop_of(n, "type", found);
        words.type = found ? shown_text(type) : "type not known";
        std::string_view condition = prop_of(n, "condition", found);
        words.condition = found ? shown_text(condition) : "no condition";
        g.data.emplace_back("label", words.label);
        g.data.emplace_back("type", words.type);
        g.data.emplace_back("condition", words.condition);
        draw_board_words(g, words, s, b, mirrored, condition_style(words.condition));
        break;
    }
    case PictureKind::unit: {
        // Its own label, else its place's name, else its picture's.
        std::string_view label = prop_of(n, "label_name", found);
        const std::string &name = !p.label.empty() ? p.label : s.title;
        draw_caption(g, found ? std::string(label) : name, b, s.fill);
        break;
    }
    case PictureKind::led: {
        std::string_view state = prop_of(n, "state", found);
        if (found)
            g.data.emplace_back("state", shown_text(state));
        break;
    }
    default:
        break;
    }
}

// The chassis places marked "empty" that nothing took.
void Painter::empty_places()
{
    if (model_ == nullptr)
        return;
    for (const std::string &key : model_->order) {
        const Place &p = model_->places.at(key);
        auto panel = panels_.find(p.view);
        if (!p.empty || panel == panels_.end())
            continue;
        if (seats_.taken(root_, key))
            continue;
        const Area b{panel->second.x + p.x, panel->second.y + p.y, p.w > 0 ? p.w : table_.generic.w,
                     p.h > 0 ? p.h : table_.generic.h};
        const std::string name = p.label.empty() ? key : p.label;
        Group &g = chassis_->add_child();
        g.id = "empty-" + svg_id(key).substr(1);
        g.cls = "empty-place";
        g.title = name + " (" + key + "): empty";
        g.data = {{"box", box_text(b)}, {"location", key}};
        draw_empty_place(g, b, name);
        legend_.empty_place = true;
    }
}

void Painter::visit(const devtree_node *n, Above above, Shown::Part part)
{
    // The loader bounds the tree's depth, so the recursion is bounded too.
    if (n->dt_name != nullptr && std::string_view(n->dt_name).starts_with("board"))
        above.board = n;
    for (const devtree_node *c = n->dt_child; c != nullptr; c = c->dt_sibling) {
        const Shown::Part cp = shown_.part(c, part);
        if (cp == Shown::Part::none)
            continue;
        NodeView v = view_of(c);
        if (v.drawn())
            place(c, v, above);
        visit(c, v.drawn() ? Above{c, above.board} : above, cp);
    }
}

// The panels named by the root's view points, left to right; every view of
// the model without them.
std::vector<View> Painter::shown_views(const devtree_node *root) const
{
    std::vector<View> shown;
    if (model_ == nullptr || root == nullptr)
        return shown;
    bool have = false;
    std::string_view points = prop_of(root, "view_points", have);
    if (!have)
        return model_->views;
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
                         std::string(name).c_str(), platform_.c_str());
    }
    return shown;
}

// The root's picture behind every panel, and what lies in it.
void Painter::draw_chassis(const devtree_node *root, const std::vector<View> &views, int width,
                           int height)
{
    if (given_paths_ != nullptr)
        paths_ = given_paths_;
    else
        own_paths_ = paths_of(root);
    const std::string &p = path(root);
    NodeView v = view_of(root);
    auto pic = table_.pictures.find(v.pictured() ? v.image : std::string_view("chassis"));
    const Shape &s = pic != table_.pictures.end() ? pic->second : table_.generic;
    Group &g = drawing_.root.add_child();
    chassis_ = &g;
    g.id = svg_id(p);
    g.cls = shown_text(v.pictured() ? v.image : "chassis");
    g.title = p;
    g.data = {{"path", p}};
    for (const View &vw : views) {
        const Area &b = panels_[vw.name];
        g.prims.push_back(rect(b.x, b.y, b.w, b.h, s.fill, "#333333", 2));
        g.prims.push_back(text(b.x, b.y - 7, vw.name, 12));
    }
    drawn_[root] = {&g, {margin, top, width - 2 * margin, height - top - margin}, false, nullptr};
    visit(root, {root, nullptr}, shown_.root());
    // A selection leaves places empty that are not: they are marked only in a
    // picture of everything.
    if (shown_.everything())
        empty_places();
}

Drawing Painter::run(const devtree_node *root)
{
    root_ = root;
    if (auto it = table_.models.find(platform_); it != table_.models.end())
        model_ = &it->second;
    else
        std::fprintf(stderr, "cfgreader: no pictures for the platform \"%s\"\n", platform_.c_str());

    std::vector<View> views = shown_views(root);
    if (views.empty())
        views.push_back({"", 400, 200});
    int width = margin, height = 0;
    for (const View &vw : views) {
        panels_[vw.name] = {width, top, vw.w, vw.h};
        width += vw.w + margin;
        height = std::max(height, vw.h);
    }
    height += top + margin;

    Group &head = drawing_.root.add_child();
    head.prims.push_back(text(margin, 20, platform_, 15, Anchor::start, true));
    if (root != nullptr)
        draw_chassis(root, views, width, height);
    seats_.mark_more();

    width = std::max(width, legend_width(legend_));
    height += draw_legend(drawing_.root, legend_, height, width);
    drawing_.width = width;
    drawing_.height = height;
    return std::move(drawing_);
}

}  // namespace

std::string svg_id(std::string_view path)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string id(1 + 3 * path.size(), 'n');
    char *at = id.data() + 1;
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.') {
            *at++ = static_cast<char>(c);
        } else {
            *at++ = '_';
            *at++ = hex[c >> 4];
            *at++ = hex[c & 15];
        }
    }
    id.resize(static_cast<std::size_t>(at - id.data()));
    return id;
}

Drawing draw_physical_view(const char *platform, const devtree_node *root,
                           const PictureTable &table, const Shown &shown, const PathMap *paths)
{
    return Painter(table, platform, shown, paths).run(root);
}

}  // namespace cfgreader
