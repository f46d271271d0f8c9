// SPDX-License-Identifier: MIT
// The picture table read from its JSON text and checked as it is read: every
// key known, every number in range, every colour, kind and name it refers to
// there.
#include "picture/table.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>
#include <utility>

namespace cfgreader {

namespace {

using json = nlohmann::json;

// The reason for every refusal goes out as a TableError whose text begins with the dotted path of
// the value at fault, such as "pictures.card.fill: ...". As this never returns, callers can use
// the value right after their check, and a function such as kind_at may end in this call without a
// return.
[[noreturn]] void bad(const std::string &where, const std::string &what)
{
    throw TableError(where + ": " + what);
}

// The reference points into o, so it holds only as long as the parsed document does. Callers check
// that o is an object first: find on any other JSON value also comes back as end(), and the reader
// would be told of a missing key instead of the wrong type.
const json &member(const json &o, const char *key, const std::string &where)
{
    auto it = o.find(key);
    if (it == o.end())
        bad(where, std::string("missing \"") + key + "\"");
    return *it;
}

// Required means that the key is present, not that its text holds something: "" passes. For an
// optional key, a missing one and "" both come back empty, so callers can't tell them apart.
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
    // The document's own keys are checked with an empty where, and are then named alone, without a
    // leading dot.
    for (const auto &[key, value] : o.items())
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            bad(where.empty() ? key : where + "." + key, "unknown key");
}

// Coordinates and sizes stay small, so that sums of them cannot overflow;
// sizes are never negative.
constexpr int coord_limit = 100000;

// The fallback is returned without a range check, so a caller has to pass one it can accept
// itself.
int number_at(const json &o, const char *key, const std::string &where, int fallback, int lowest,
              int highest = coord_limit)
{
    auto it = o.find(key);
    if (it == o.end())
        return fallback;
    // The value is compared as a long long before it is narrowed, so that 4294967296 is refused
    // rather than turned into 0. A number written as 3.0 is refused too, since the JSON reader
    // holds it as floating point.
    if (!it->is_number_integer() || it->get<long long>() < lowest || it->get<long long>() > highest)
        bad(where + "." + key,
            "not an integer from " + std::to_string(lowest) + " to " + std::to_string(highest));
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

bool bool_at(const json &o, const char *key, const std::string &where)
{
    auto it = o.find(key);
    if (it == o.end())
        return false;
    if (!it->is_boolean())
        bad(where + "." + key, "not true or false");
    return it->get<bool>();
}

// A colour as "#rgb" or "#rrggbb", given back as "#rrggbb" in lower case, so
// that both renderings read it alike.
std::string colour_at(const json &o, const char *key, const std::string &where, bool required)
{
    std::string c = text_at(o, key, where, required);
    if (c.empty() && !required)
        return c;
    // The length is tested first, so neither c[0] nor begin() + 1 is reached on an empty text. A
    // required colour given as "" fails here.
    const bool hex = (c.size() == 4 || c.size() == 7) && c[0] == '#' &&
                     std::all_of(c.begin() + 1, c.end(), [](char d) {
                         return std::isxdigit(static_cast<unsigned char>(d));
                     });
    if (!hex)
        bad(where + "." + key, "not a colour #rgb or #rrggbb");
    std::string out = "#";
    for (std::size_t i = 1; i < c.size(); ++i) {
        // Each digit of the short form is written twice: "#1aF" becomes "#11aaff", while "#11AAFF"
        // only changes case.
        const char d = static_cast<char>(std::tolower(static_cast<unsigned char>(c[i])));
        out += d;
        if (c.size() == 4)
            out += d;
    }
    return out;
}

// One of the kinds of picture, by name.
PictureKind kind_at(const json &o, const std::string &where)
{
    const std::string name = text_at(o, "kind", where, true);
    for (const PictureKindName &k : picture_kinds)
        if (k.name == name)
            return k.kind;
    // Reached only when no name matched; the message lists the names from the same array that was
    // searched, so it stays right when a kind is added.
    std::string names;
    for (const PictureKindName &k : picture_kinds)
        names += (names.empty() ? "" : ", ") + std::string(k.name);
    bad(where + ".kind", "not a kind of picture (" + names + ")");
}

// The fallback stands in for the whole area, not for its single members: once the key is there,
// each member left out is 0. {"x": 5} gives 5, 0, 0, 0 whatever the fallback holds.
Area area_at(const json &o, const char *key, const std::string &where, Area fallback)
{
    auto it = o.find(key);
    if (it == o.end())
        return fallback;
    const std::string at = where + "." + key;
    if (!it->is_object())
        bad(at, "not an object");
    only(*it, {"x", "y", "w", "h"}, at);
    return {int_at(*it, "x", at, 0), int_at(*it, "y", at, 0), size_at(*it, "w", at, 0),
            size_at(*it, "h", at, 0)};
}

Shape read_shape(const json &o, const std::string &where, const std::string &name)
{
    if (!o.is_object())
        bad(where, "not an object");
    only(o,
         {"kind", "fill", "w", "h", "layout", "hidden", "title", "label_at", "type_at", "badge_at"},
         where);
    Shape s;
    s.kind = kind_at(o, where);
    s.fill = colour_at(o, "fill", where, true);
    // The size has to be read before the three areas below, whose fallbacks are worked out from
    // it.
    s.w = size_at(o, "w", where, 0);
    s.h = size_at(o, "h", where, 0);
    s.layout = text_at(o, "layout", where, false);
    s.hidden = bool_at(o, "hidden", where);
    s.title = text_at(o, "title", where, false);
    if (s.title.empty())
        s.title = name;
    // A board's words go in its top left corner and its condition along its
    // foot, unless the picture says where.
    s.label_at = area_at(o, "label_at", where, {10, 4, std::max(0, s.w - 20), 14});
    // For a shape of 200 x 100 the fallbacks are 180 wide, with the label at y 4, the type at y 20
    // and the badge at y 78. A shape narrower than 20 gets areas of width 0, never a negative one.
    s.type_at = area_at(o, "type_at", where, {10, 20, std::max(0, s.w - 20), 24});
    s.badge_at =
        area_at(o, "badge_at", where, {10, std::max(0, s.h - 22), std::max(0, s.w - 20), 16});
    return s;
}

// A place with "from"/"to" stands for one key per number, at most 256 of them.
void read_places(const json &list, const std::string &where, bool with_view, Places &out,
                 const PictureTable &t, std::vector<std::string> *order = nullptr)
{
    if (!list.is_array())
        bad(where, "not an array");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const json &o = list[i];
        const std::string at = where + "[" + std::to_string(i) + "]";
        if (!o.is_object())
            bad(at, "not an object");
        // The two key lists differ in "view", "empty" and "from_boards", which only a model's
        // places may have. The reads below ask for them in both cases: in a layout they have been
        // refused by then, so they come out empty or false.
        if (with_view)
            only(o,
                 {"key", "view", "x", "y", "w", "h", "layout", "from", "to", "dx", "dy", "picture",
                  "label", "empty", "from_boards", "more"},
                 at);
        else
            only(o,
                 {"key", "x", "y", "w", "h", "layout", "from", "to", "dx", "dy", "picture", "label",
                  "more"},
                 at);
        const std::string key = text_at(o, "key", at, true);
        Place p;
        p.view = text_at(o, "view", at, with_view);
        p.x = int_at(o, "x", at, 0);
        p.y = int_at(o, "y", at, 0);
        p.w = size_at(o, "w", at, 0);
        p.h = size_at(o, "h", at, 0);
        p.layout = text_at(o, "layout", at, false);
        p.picture = text_at(o, "picture", at, false);
        // The lookup needs t.pictures complete, mirrored ones included, before any list of places
        // is read.
        if (!p.picture.empty() && t.pictures.find(p.picture) == t.pictures.end())
            bad(at + ".picture", "no picture \"" + p.picture + "\"");
        const std::string label = text_at(o, "label", at, false);
        p.empty = bool_at(o, "empty", at);
        p.from_boards = bool_at(o, "from_boards", at);
        if (auto more = o.find("more"); more != o.end()) {
            if (!more->is_object())
                bad(at + ".more", "not an object");
            only(*more, {"dx", "dy", "max"}, at + ".more");
            p.more_dx = int_at(*more, "dx", at + ".more", 0);
            p.more_dy = int_at(*more, "dy", at + ".more", 0);
            // This counts the copies beyond the first: with "max": 2 Seats keeps three. An object
            // without "max" gives one more copy.
            p.more_max = number_at(*more, "max", at + ".more", 1, 1, 16);
        }
        // All keys of one "from"/"to" range share this index. Seats keeps its list of parents by
        // it, so that the nodes of one parent prefer the same copy at each place of the range.
        p.entry = static_cast<int>(i);
        auto add = [&](const std::string &k, Place q) {
            // A key that comes again replaces the earlier place but keeps its first position in
            // the order. The test has to come before the assignment, which would make every key
            // look known.
            if (out.find(k) == out.end() && order != nullptr)
                order->push_back(k);
            out[k] = std::move(q);
        };
        if (o.find("from") == o.end()) {
            p.label = label;
            add(key, p);
            continue;
        }
        const int from = int_at(o, "from", at, 0);
        // Without "to" the range holds a single number, so "from": 3 alone still gives a numbered
        // key.
        const int to = int_at(o, "to", at, from);
        // Both ends lie within coord_limit, so the subtraction cannot overflow. The cap also
        // bounds the shift below to 255 steps of at most 100000, which fits an int.
        if (to < from || to - from > 255)
            bad(at, "\"from\"..\"to\" must hold 1 to 256 numbers");
        const int dx = int_at(o, "dx", at, 0);
        const int dy = int_at(o, "dy", at, 0);
        // With key "slot", label "P", x 10, dx 20 and 1 to 3, this adds slot1 at 10, slot2 at 30
        // and slot3 at 50, labelled P1, P2 and P3. An empty label stays empty instead of becoming
        // a bare number.
        for (int n = from; n <= to; ++n) {
            Place q = p;
            q.x += (n - from) * dx;
            q.y += (n - from) * dy;
            if (!label.empty())
                q.label = label + std::to_string(n);
            add(key + std::to_string(n), std::move(q));
        }
    }
}

// The styles keep the order of the list. Fill and ink must be given; a frame left out stays an
// empty colour.
std::vector<ConditionStyle> read_conditions(const json &list)
{
    if (!list.is_array())
        bad("conditions", "not an array");
    std::vector<ConditionStyle> out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string at = "conditions[" + std::to_string(i) + "]";
        const json &o = list[i];
        if (!o.is_object())
            bad(at, "not an object");
        only(o, {"name", "fill", "ink", "frame", "frame_width", "dash", "title"}, at);
        ConditionStyle c;
        c.name = text_at(o, "name", at, true);
        c.fill = colour_at(o, "fill", at, true);
        c.ink = colour_at(o, "ink", at, true);
        c.frame = colour_at(o, "frame", at, false);
        c.frame_width = number_at(o, "frame_width", at, 0, 0, 8);
        c.dash = number_at(o, "dash", at, 0, 0, 20);
        c.title = text_at(o, "title", at, false);
        out.push_back(std::move(c));
    }
    return out;
}

// The order of the steps matters: pictures come before layouts and models, whose places are
// checked against them. The fallback lends its conditions and nothing else; with a null one the
// text must bring its own.
PictureTable read_table(std::string_view text, const PictureTable *fallback)
{
    // The table nests five levels deep; anything far deeper is no table,
    // and is not even kept while it is read.
    constexpr int max_depth = 16;
    int deepest = 0;
    // Returning false makes the parser drop the value, which may leave a document that still looks
    // whole. The depth reached is therefore kept aside and tested first, before the result is
    // looked at. The last argument makes a syntax error give a discarded value instead of an
    // exception.
    const json::parser_callback_t depth = [&deepest](int d, json::parse_event_t, json &) {
        deepest = std::max(deepest, d);
        return d <= max_depth;
    };
    json doc = json::parse(text.begin(), text.end(), depth, false);
    if (deepest > max_depth)
        bad("(table)", "nested deeper than " + std::to_string(max_depth) + " levels");
    if (doc.is_discarded() || !doc.is_object())
        bad("(table)", "not a JSON object");
    only(doc, {"format", "comment", "generic", "pictures", "layouts", "models", "conditions"}, "");
    // The key may be left out, but when given it must match exactly; a value that is not a text
    // compares unequal and is refused as well.
    if (auto f = doc.find("format"); f != doc.end() && *f != "cfgmorvantis-pictures 1")
        bad("format", "not \"cfgmorvantis-pictures 1\"");
    PictureTable t;
    t.generic = read_shape(member(doc, "generic", "(table)"), "generic", "part without a picture");
    const json &pics = member(doc, "pictures", "(table)");
    if (!pics.is_object())
        bad("pictures", "not an object");
    // Mirrored pictures take the shape of their plain picture, read first.
    for (const auto &[name, o] : pics.items())
        if (!o.contains("mirror_of"))
            t.pictures[name] = read_shape(o, "pictures." + name, name);
    for (const auto &[name, o] : pics.items())
        if (o.contains("mirror_of")) {
            only(o, {"mirror_of"}, "pictures." + name);
            const std::string of = text_at(o, "mirror_of", "pictures." + name, true);
            auto it = t.pictures.find(of);
            if (it == t.pictures.end())
                bad("pictures." + name + ".mirror_of", "no plain picture \"" + of + "\"");
            // The copy takes everything, the title too: where the plain picture has no title of
            // its own, the mirrored one is titled with the plain picture's name.
            Shape s = it->second;
            s.mirrored = true;
            t.pictures[name] = s;
        }
    const json &layouts = member(doc, "layouts", "(table)");
    if (!layouts.is_object())
        bad("layouts", "not an object");
    // No order is asked for here, unlike for a model's places, and a layout with an empty list
    // still gets its entry.
    for (const auto &[name, list] : layouts.items())
        read_places(list, "layouts." + name, false, t.layouts[name], t);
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
            // A view without a size is 400 x 200.
            m.views.push_back({text_at(views[i], "name", vat, true),
                               size_at(views[i], "w", vat, 400), size_at(views[i], "h", vat, 200)});
        }
        read_places(member(o, "places", at), at + ".places", true, m.places, t, &m.order);
    }
    // A list in the text replaces the fallback's as a whole, even when it is empty; the two are
    // not merged.
    if (auto c = doc.find("conditions"); c != doc.end())
        t.conditions = read_conditions(*c);
    else if (fallback != nullptr)
        t.conditions = fallback->conditions;
    else
        bad("(table)", "missing \"conditions\"");
    return t;
}

}  // namespace

PictureTable load_pictures(std::string_view text)
{
    // The built-in table is read before this text, even if the text has its own conditions, so an
    // error in it would show up here as well.
    return read_table(text, &default_pictures());
}

const PictureTable &default_pictures()
{
    // Read once, on the first call, and kept until the program ends, so the reference may be held.
    // The null fallback is needed: asking for the default conditions here would call this function
    // again while its table is still being made.
    static const PictureTable table = read_table(default_pictures_text(), nullptr);
    return table;
}

}  // namespace cfgreader
