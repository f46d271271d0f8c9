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
#include <cmath>
#include <deque>
#include <string>
#include <unordered_set>
#include <utility>

#include "tree/tree_path.h"

namespace cfgreader {

namespace {

std::string_view prop_of(const devtree_node *n, std::string_view name, bool &found)
{
    const char *v = last_prop(n, name);
    found = v != nullptr;
    return found ? std::string_view(v) : std::string_view();
}

struct NodeView {
    bool has_image = false;
    std::string_view image;
    bool has_pdistr = false;
    std::string_view pdistr;
    bool has_parent_kind = false;
    std::string_view parent_kind;

    // A picture of its own: an "image_name" other than "-" and empty.
    bool pictured() const { return has_image && image != "-" && !image.empty(); }
    bool drawn() const { return pictured() || has_pdistr; }
};

// The three properties in one pass; the last value of a name is in force.
NodeView view_of(const devtree_node *n)
{
    NodeView v;
    for (const devtree_prop *p = n->dt_props; p != nullptr; p = p->dp_next) {
        if (p->dp_name == nullptr)
            continue;
        const std::string_view name = p->dp_name;
        const std::string_view value = p->dp_value != nullptr ? p->dp_value : "";
        if (name == "image_name") {
            v.has_image = true;
            v.image = value;
        } else if (name == "pdistr") {
            v.has_pdistr = true;
            v.pdistr = value;
        } else if (name == "pv_parent") {
            v.has_parent_kind = true;
            v.parent_kind = value;
        }
    }
    return v;
}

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

// Black or white, whichever has the higher contrast with the fill, measured
// on relative luminance (the sRGB channels made linear): black from a
// luminance of about 0.18 up, so that a mid grey or a bright green gets
// black, which reads there at 4.5:1 or better where white would not.
std::string ink_on(const std::string &fill)
{
    const unsigned v = fill.size() == 7
                           ? static_cast<unsigned>(std::strtoul(fill.c_str() + 1, nullptr, 16))
                           : 0xffffff;
    auto linear = [](unsigned channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double y =
        0.2126 * linear(v >> 16 & 255) + 0.7152 * linear(v >> 8 & 255) + 0.0722 * linear(v & 255);
    // Contrast with black (y + 0.05) / 0.05 against with white 1.05 / (y + 0.05).
    return (y + 0.05) * (y + 0.05) >= 0.05 * 1.05 ? "#000000" : "#ffffff";
}

// The largest size from size down to 7 at which the text fits width.
int fitting_size(std::string_view s, int width, int size, bool bold)
{
    while (size > 7 && text_width(s, size, bold) > width)
        --size;
    return size;
}

// A box at offset r inside b; in a mirrored picture, reversed left to right.
Area inside(const Area &b, const Area &r, bool mirrored)
{
    return {mirrored ? b.x + b.w - r.x - r.w : b.x + r.x, b.y + r.y, r.w, r.h};
}

constexpr int margin = 20;
constexpr int top = 44;
const std::string outline = "#222222";

class Painter {
  public:
    Painter(const PictureTable &t, const char *platform, const Shown &shown)
        : table_(t), platform_(platform ? platform : ""), shown_(shown)
    {
    }

    Drawing run(const devtree_node *root);

  private:
    struct Drawn {
        Group *group = nullptr;
        Area box;
        bool mirrored = false;
        const Places *places = nullptr;
    };
    // A part at one copy of a place, and how many more found it taken.
    struct Occupant {
        Group *group = nullptr;
        Area box;
        int more = 0;
    };
    struct Seat {
        const devtree_node *container;
        std::string key;
        bool operator==(const Seat &) const = default;
    };
    struct SeatHash {
        std::size_t operator()(const Seat &s) const
        {
            return std::hash<const void *>{}(s.container) * 31 + std::hash<std::string>{}(s.key);
        }
    };
    struct Listed {
        std::string id, path, reason;
    };

    // What lies above a node on the way down: the nearest drawn node (or the
    // root) and the nearest board.
    struct Above {
        const devtree_node *drawn = nullptr;
        const devtree_node *board = nullptr;
    };
    void visit(const devtree_node *n, Above above, Shown::Part part);
    void place(const devtree_node *n, const NodeView &v, const Above &above);
    const devtree_node *container_of(const NodeView &v, const Above &above, std::string &why);
    int copy_for(const devtree_node *n, const devtree_node *container, const Place &p,
                 std::vector<Occupant *> &copies);
    void shape(Group &g, const Shape &s, const Area &b, bool mirrored);
    void board_words(Group &g, const devtree_node *n, const Shape &s, const Area &b, bool mirrored);
    void caption(Group &g, const std::string &words, const Area &b, const std::string &fill);
    void empty_places();
    int legend(int y, int width);
    void note_picture(const Shape &s);
    const ConditionStyle &condition_style(std::string_view name) const;
    const std::string &path(const devtree_node *n) const { return paths_.at(n); }

    const PictureTable &table_;
    std::string platform_;
    const Shown &shown_;  // the nodes drawn
    const Model *model_ = nullptr;
    const devtree_node *root_ = nullptr;
    PathMap paths_;
    Drawing drawing_;
    Group *chassis_ = nullptr;
    std::unordered_map<const devtree_node *, Drawn> drawn_;
    std::unordered_map<std::string, Area> panels_;
    std::deque<Occupant> occupants_;
    std::unordered_map<Seat, std::vector<Occupant *>, SeatHash> seats_;
    // The parents whose nodes hold the copies of one table entry's places.
    std::unordered_map<Seat, std::vector<const devtree_node *>, SeatHash> columns_;
    std::vector<const Shape *> used_;
    std::unordered_set<const Shape *> noted_;
    bool empty_shown_ = false;
    std::vector<Listed> unplaced_;
    std::vector<Listed> shared_;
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
    for (const Shape *u : used_)
        if (u->kind == s.kind && u->fill == s.fill && u->title == s.title && u->hidden == s.hidden)
            return;
    used_.push_back(&s);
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

// The copy of the place a node takes: its parent's own copy when free, else
// the first free one; -1 when all are taken.
int Painter::copy_for(const devtree_node *n, const devtree_node *container, const Place &p,
                      std::vector<Occupant *> &copies)
{
    copies.resize(static_cast<std::size_t>(p.more_max) + 1, nullptr);
    int own = -1;
    if (p.more_max > 0) {
        auto &parents = columns_[{container, std::to_string(p.entry)}];
        auto it = std::find(parents.begin(), parents.end(), n->dt_parent);
        if (it == parents.end() && parents.size() < copies.size()) {
            parents.push_back(n->dt_parent);
            it = parents.end() - 1;
        }
        if (it != parents.end())
            own = static_cast<int>(it - parents.begin());
    }
    if (own >= 0 && copies[static_cast<std::size_t>(own)] == nullptr)
        return own;
    for (std::size_t i = 0; i < copies.size(); ++i)
        if (copies[i] == nullptr)
            return static_cast<int>(i);
    return -1;
}

void Painter::place(const devtree_node *n, const NodeView &v, const Above &above)
{
    const std::string &p_path = path(n);
    const std::string id = svg_id(p_path);
    auto refuse = [&](std::string reason) { unplaced_.push_back({id, p_path, std::move(reason)}); };

    const Shape *s = nullptr;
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
    const devtree_node *c = container_of(v, above, why);
    if (c == nullptr)
        return refuse(why);
    auto cd = drawn_.find(c);
    if (cd == drawn_.end())
        return refuse("its container is not placed");
    const std::string key(v.pdistr);
    const Place *p = nullptr;
    Area origin = cd->second.box;
    bool flip = cd->second.mirrored;
    if (c != root_) {
        const Places *places = cd->second.places;
        auto it = places ? places->find(key) : Places::const_iterator{};
        if (places != nullptr && it != places->end()) {
            p = &it->second;
        } else if (model_ != nullptr) {
            // A bay of the chassis takes it wherever it is cabled.
            auto bay = model_->places.find(key);
            if (bay != model_->places.end() && bay->second.from_boards)
                c = root_;
        }
        if (p == nullptr && c != root_)
            return refuse("location " + key + " unknown in its container");
    }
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
        flip = false;
        cd = drawn_.find(root_);
    }

    // A node without a picture of its own takes its place's picture, if any.
    if (s == nullptr && !p->picture.empty()) {
        s = &table_.pictures.find(p->picture)->second;
        cls = p->picture;
    }
    const bool own = s != nullptr;
    if (s == nullptr)
        s = &table_.generic;

    std::vector<Occupant *> &copies = seats_[{c, key}];
    const int copy = copy_for(n, c, *p, copies);
    if (copy < 0) {
        Occupant *first = copies.front();
        ++first->more;
        shared_.push_back({id, p_path, "at " + key + " in " + path(c) + ", shown as +" +
                                           std::to_string(first->more) + " more"});
        return;
    }

    // A picture has its own size; a node without one fills its place, or
    // takes the generic size where the place gives none.
    Area b;
    b.w = own && s->w > 0 ? s->w : p->w > 0 ? p->w : table_.generic.w;
    b.h = own && s->h > 0 ? s->h : p->h > 0 ? p->h : table_.generic.h;
    const int px = p->x + copy * p->more_dx;
    b.x = flip ? origin.x + origin.w - px - b.w : origin.x + px;
    b.y = origin.y + p->y + copy * p->more_dy;

    Group &g = cd->second.group->add_child();
    g.id = id;
    g.cls = cls;
    g.title = p_path;
    g.data = {{"box", box_text(b)}, {"location", key}};
    if (s->hidden)
        g.opacity = 40;
    Drawn d;
    d.group = &g;
    d.box = b;
    d.mirrored = flip != s->mirrored;
    // A node without a picture of its own holds what its place says it holds.
    const std::string &layout = s->layout.empty() ? p->layout : s->layout;
    if (auto l = table_.layouts.find(layout); l != table_.layouts.end())
        d.places = &l->second;
    drawn_[n] = d;
    occupants_.push_back({&g, b, 0});
    copies[static_cast<std::size_t>(copy)] = &occupants_.back();

    note_picture(*s);
    shape(g, *s, b, d.mirrored);
    if (s->kind == PictureKind::board) {
        board_words(g, n, *s, b, d.mirrored);
    } else if (s->kind == PictureKind::unit) {
        bool found = false;
        std::string_view label = prop_of(n, "label_name", found);
        caption(g, found ? std::string(label) : !p->label.empty() ? p->label : s->title, b, s->fill);
    }
    if (s->kind == PictureKind::led) {
        bool found = false;
        std::string_view state = prop_of(n, "state", found);
        if (found)
            g.data.emplace_back("state", shown_text(state));
    }
}

// One picture kind at its box; details on one side follow the mirroring.
void Painter::shape(Group &g, const Shape &s, const Area &b, bool mirrored)
{
    const std::string &fill = s.fill;
    auto at = [&](int dx, int dy, int w, int h) { return inside(b, {dx, dy, w, h}, mirrored); };
    if (s.kind == PictureKind::led) {
        g.prims.push_back(circle(b.x + b.w / 2, b.y + b.h / 2, b.w / 2, fill, "#111111"));
        return;
    }
    Prim frame = rect(b.x, b.y, b.w, b.h, fill, outline);
    if (s.kind == PictureKind::module || s.kind == PictureKind::switch_)
        frame.rx = 3;
    if (s.hidden)
        frame.dash = 3;
    g.prims.push_back(frame);
    if (s.kind == PictureKind::board || s.kind == PictureKind::card) {
        const Area e = at(0, 0, s.kind == PictureKind::board ? 6 : 4, b.h);
        g.prims.push_back(rect(e.x, e.y, e.w, e.h, "#999999"));
    } else if (s.kind == PictureKind::chip) {
        g.prims.push_back(rect(b.x + b.w / 4, b.y + b.h / 4, b.w / 2, b.h / 2, "#888888"));
    } else if (s.kind == PictureKind::drive) {
        const Area slot = at(b.w - 40, b.h / 2 - 1, 32, 2);
        g.prims.push_back(rect(slot.x, slot.y, slot.w, slot.h, "#111111"));
        const int size = fitting_size(s.title, b.w - 52, 10, false);
        const Area words = at(6, 0, b.w - 52, b.h);
        Prim t = text(mirrored ? words.x + words.w : words.x, b.y + b.h / 2 + size * 7 / 20,
                      s.title, size, mirrored ? Anchor::end : Anchor::start, false, ink_on(fill));
        t.cls = "caption";
        g.prims.push_back(t);
    } else if (s.kind == PictureKind::switch_) {
        g.prims.push_back(circle(b.x + b.w / 2, b.y + b.h / 2, b.h / 3, "#555555"));
    } else if (s.kind == PictureKind::generic) {
        g.prims.push_back(line(b.x, b.y + b.h, b.x + b.w, b.y, "#666666"));
    }
}

// The part's name across its middle, as large as fits up to 11 pixels.
void Painter::caption(Group &g, const std::string &words, const Area &b, const std::string &fill)
{
    const std::string shown = shown_text(words);
    const int size = fitting_size(shown, b.w - 8, 11, false);
    Prim t = text(b.x + b.w / 2, b.y + b.h / 2 + size * 7 / 20, shown, size, Anchor::middle,
                  false, ink_on(fill));
    t.cls = "caption";
    g.prims.push_back(t);
}

// A board's label and type in its head, its condition as a badge at its foot
// and, unless it is in order, as a frame round it.
void Painter::board_words(Group &g, const devtree_node *n, const Shape &s, const Area &b,
                          bool mirrored)
{
    bool found = false;
    std::string_view label_v = prop_of(n, "label_name", found);
    const std::string label = shown_text(found ? label_v : std::string_view(n->dt_name ? n->dt_name : "(null)"));
    std::string_view type_v = prop_of(n, "type", found);
    const std::string type = found ? shown_text(type_v) : "type not known";
    std::string_view cond_v = prop_of(n, "condition", found);
    const std::string condition = found ? shown_text(cond_v) : "no condition";
    const ConditionStyle &style = condition_style(condition);
    g.data.emplace_back("label", label);
    g.data.emplace_back("type", type);
    g.data.emplace_back("condition", condition);

    const std::string ink = ink_on(s.fill);
    const Anchor anchor = mirrored ? Anchor::end : Anchor::start;
    const Area l = inside(b, s.label_at, mirrored);
    const int lsize = fitting_size(label, l.w, 13, true);
    Prim lt = text(mirrored ? l.x + l.w : l.x, l.y + lsize, label, lsize, anchor, true, ink);
    lt.cls = "label";
    g.prims.push_back(lt);

    // The type in lines of its words, smaller until they fit the box's height.
    const Area t = inside(b, s.type_at, mirrored);
    int size = 10;
    std::vector<std::string> lines = wrap_text(type, t.w, size, false);
    while (size > 7 && static_cast<int>(lines.size()) * (size + 2) > t.h)
        lines = wrap_text(type, t.w, --size, false);
    const std::size_t room = static_cast<std::size_t>(std::max(1, t.h / (size + 2)));
    // A line cut ends in "..." within the box: the last one that has room,
    // and a word too wide for a line of its own.
    auto cut = [&](std::string &line) {
        while (!line.empty() && text_width(line + "...", size, false) > t.w)
            line.pop_back();
        line += "...";
    };
    if (lines.size() > room) {
        lines.resize(room);
        cut(lines.back());
    }
    for (std::string &line : lines)
        if (text_width(line, size, false) > t.w)
            cut(line);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Prim tt = text(mirrored ? t.x + t.w : t.x, t.y + size + static_cast<int>(i) * (size + 2),
                       lines[i], size, anchor, false, ink);
        tt.cls = "type";
        g.prims.push_back(tt);
    }

    const Area badge = inside(b, s.badge_at, mirrored);
    Prim br = rect(badge.x, badge.y, badge.w, badge.h, style.fill, "#000000");
    br.rx = 3;
    g.over.push_back(br);
    const int bsize = fitting_size(condition, badge.w - 4, 10, true);
    Prim bt = text(badge.x + badge.w / 2, badge.y + badge.h / 2 + bsize * 7 / 20, condition, bsize,
                   Anchor::middle, true, style.ink);
    bt.cls = "badge";
    g.over.push_back(bt);
    if (!style.frame.empty() && style.frame_width > 0) {
        const int fw = style.frame_width;
        Prim f = rect(b.x + fw / 2, b.y + fw / 2, b.w - fw, b.h - fw, "", style.frame, fw);
        f.dash = style.dash;
        g.over.push_back(f);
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
        auto taken = seats_.find({root_, key});
        if (taken != seats_.end() && !taken->second.empty() && taken->second.front() != nullptr)
            continue;
        const Area b{panel->second.x + p.x, panel->second.y + p.y, p.w > 0 ? p.w : table_.generic.w,
                     p.h > 0 ? p.h : table_.generic.h};
        const std::string name = p.label.empty() ? key : p.label;
        Group &g = chassis_->add_child();
        g.id = "empty-" + svg_id(key).substr(1);
        g.cls = "empty-place";
        g.title = name + " (" + key + "): empty";
        g.data = {{"box", box_text(b)}, {"location", key}};
        Prim r = rect(b.x, b.y, b.w, b.h, "#eceff2", "#6b7280");
        r.dash = 4;
        g.prims.push_back(r);
        const std::string shown = shown_text(name);
        const int size = fitting_size(shown, b.w - 8, 11, false);
        const int mid = b.y + b.h / 2;
        Prim t = text(b.x + b.w / 2, mid - 2, shown, size, Anchor::middle, false, "#374151");
        t.cls = "caption";
        g.prims.push_back(t);
        Prim e = text(b.x + b.w / 2, mid + 11, "empty", 10, Anchor::middle, false, "#374151");
        e.cls = "caption";
        g.prims.push_back(e);
        empty_shown_ = true;
    }
}

// The key to every colour and mark of the drawing, then the nodes not drawn;
// returns the height it takes from y.
int Painter::legend(int y, int width)
{
    Group &g = drawing_.root.add_child();
    g.id = "legend";
    g.cls = "legend";
    const int y0 = y;
    constexpr int row = 20, size = 11, swatch_size = 30;
    g.prims.push_back(text(margin, y + 12, "Key", 12, Anchor::start, true));
    y += row;

    // Every entry: a swatch and its words; laid out in columns.
    struct Entry {
        std::vector<Prim> swatch;
        int swatch_w = swatch_size;
        int opacity = 100;
        std::string words;
    };
    std::vector<Entry> entries;
    // The conditions first: a badge with the word, and a board in its frame.
    int badge_w = 0;
    for (const ConditionStyle &c : table_.conditions)
        badge_w = std::max(badge_w, text_width(c.name, 10, true) + 10);
    for (const ConditionStyle &c : table_.conditions) {
        Entry e;
        Prim r = rect(0, -12, badge_w, 16, c.fill, "#000000");
        r.rx = 3;
        const bool framed = !c.frame.empty() && c.frame_width > 0;
        Prim f = rect(badge_w + 8, -12, 24, 16, "#e5e7eb", framed ? c.frame : outline,
                      framed ? std::min(c.frame_width, 3) : 1);
        f.dash = std::min(c.dash, 4);
        e.swatch = {r, text(badge_w / 2, 0, c.name, 10, Anchor::middle, true, c.ink), f};
        e.swatch_w = badge_w + 32;
        e.words = c.title.empty() ? "board condition " + c.name : c.title;
        entries.push_back(std::move(e));
    }
    for (const Shape *s : used_) {
        Entry e;
        e.words = s->title;
        if (s->kind == PictureKind::led) {
            e.swatch.push_back(circle(7, -4, 6, s->fill, "#111111"));
        } else {
            Prim r = rect(0, -11, 24, 14, s->fill, outline);
            if (s->hidden) {
                r.dash = 3;
                e.opacity = 40;
            }
            if (s->kind == PictureKind::module || s->kind == PictureKind::switch_)
                r.rx = 3;
            e.swatch.push_back(r);
            if (s->kind == PictureKind::generic)
                e.swatch.push_back(line(0, 3, 24, -11, "#666666"));
        }
        entries.push_back(std::move(e));
    }
    if (empty_shown_) {
        Entry e;
        Prim r = rect(0, -11, 24, 14, "#eceff2", "#6b7280");
        r.dash = 4;
        e.swatch.push_back(r);
        e.words = "empty place";
        entries.push_back(std::move(e));
    }
    if (!shared_.empty()) {
        Entry e;
        const int bw = text_width("+1 more", 8, true) + 6;
        e.swatch = {rect(0, -10, bw, 11, "#ffffff", "#000000"),
                    text(bw / 2, -2, "+1 more", 8, Anchor::middle, true)};
        e.swatch_w = bw + 6;
        e.words = "more parts at that place, listed below";
        entries.push_back(std::move(e));
    }
    int col_w = 0;
    for (const Entry &e : entries)
        col_w = std::max(col_w, e.swatch_w + 6 + text_width(shown_text(e.words), size, false) + 18);
    const int cols = std::max(1, (width - 2 * margin) / std::max(1, col_w));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        const int x = margin + static_cast<int>(i % cols) * col_w;
        const int base = y + static_cast<int>(i / cols) * row + 12;
        Group &k = g.add_child();
        k.cls = "legend-key";
        Group *sw = &k;
        if (e.opacity != 100) {
            sw = &k.add_child();
            sw->opacity = e.opacity;
        }
        for (Prim p : e.swatch) {
            p.x += x;
            p.y += base;
            if (p.kind == Prim::Kind::line) {
                p.w += x;
                p.h += base;
            }
            sw->prims.push_back(std::move(p));
        }
        k.over.push_back(text(x + e.swatch_w + 6, base, e.words, size));
    }
    y += static_cast<int>((entries.size() + cols - 1) / cols) * row + 8;

    for (const auto &[heading, list] :
         {std::pair{"Not placed", &unplaced_}, std::pair{"Sharing a place", &shared_}}) {
        if (list->empty())
            continue;
        g.prims.push_back(text(margin, y + 12, heading, 12, Anchor::start, true));
        y += row;
        for (const Listed &e : *list) {
            Group &entry = g.add_child();
            entry.id = e.id;
            entry.cls = "legend-entry";
            entry.title = e.path;
            entry.prims.push_back(text(margin, y + 12, e.path + ": " + e.reason, size));
            y += row - 4;
        }
        y += 8;
    }
    return y - y0;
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

Drawing Painter::run(const devtree_node *root)
{
    root_ = root;
    if (auto it = table_.models.find(platform_); it != table_.models.end())
        model_ = &it->second;
    else
        std::fprintf(stderr, "cfgreader: no pictures for the platform \"%s\"\n", platform_.c_str());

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
                                 std::string(name).c_str(), platform_.c_str());
            }
        }
    }
    if (shown.empty())
        shown.push_back({"", 400, 200});

    int width = margin, height = 0;
    for (const View &vw : shown) {
        panels_[vw.name] = {width, top, vw.w, vw.h};
        width += vw.w + margin;
        height = std::max(height, vw.h);
    }
    height += top + margin;

    Group &head = drawing_.root.add_child();
    head.prims.push_back(text(margin, 20, platform_, 15, Anchor::start, true));
    if (root != nullptr) {
        paths_ = paths_of(root);
        const std::string &p = path(root);
        NodeView v = view_of(root);
        auto pic = table_.pictures.find(v.pictured() ? v.image : std::string_view("chassis"));
        const Shape &s = pic != table_.pictures.end() ? pic->second : table_.generic;
        Group &g = drawing_.root.add_child();
        chassis_ = &g;
        g.id = svg_id(p);
        g.cls = shown_text(v.pictured() ? v.image : "chassis");
        g.title = p;
        for (const View &vw : shown) {
            const Area &b = panels_[vw.name];
            g.prims.push_back(rect(b.x, b.y, b.w, b.h, s.fill, "#333333", 2));
            g.prims.push_back(text(b.x, b.y - 7, vw.name, 12));
        }
        drawn_[root] = {&g, {margin, top, width - 2 * margin, height - top - margin}, false, nullptr};
        visit(root, {root, nullptr}, shown_.root());
        // A selection leaves places empty that are not: they are marked only
        // in a picture of everything.
        if (shown_.everything())
            empty_places();
    }
    for (Occupant &o : occupants_) {
        if (o.more == 0)
            continue;
        std::string words(1, '+');
        words += std::to_string(o.more);
        words += " more";
        const int bw = text_width(words, 8, true) + 6;
        o.group->over.push_back(rect(o.box.x + o.box.w - bw, o.box.y, bw, 11, "#ffffff", "#000000"));
        Prim t = text(o.box.x + o.box.w - bw / 2, o.box.y + 8, words, 8, Anchor::middle, true);
        t.cls = "more";
        o.group->over.push_back(t);
    }

    // The legend's lines may be wider than the panels.
    for (const auto *list : {&unplaced_, &shared_})
        for (const Listed &e : *list)
            width = std::max(width, 2 * margin + text_width(shown_text(e.path + ": " + e.reason), 11, false));
    height += legend(height, width);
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
                           const PictureTable &table, const Shown &shown)
{
    return Painter(table, platform, shown).run(root);
}

}  // namespace cfgreader
