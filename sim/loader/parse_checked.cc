// SPDX-License-Identifier: MIT
// The checked parser: the JSON library's, whose words for every syntax fault
// are the loader's, feeding the reader that makes the Machine (reader.cc).
#include <deque>

#include <nlohmann/json.hpp>

#include "parsers.h"
#include "reader.h"

namespace mvsim {

namespace {

using reader::Scalar;
using Type = Scalar::Type;
using Json = nlohmann::json;

// A place in the text, for a fault of the text itself.
struct Place {
    int line = 0, column = 0;
};

// The byte offset the parser reports counts the bytes read, the faulty one
// included; lines and columns are counted in bytes from 1.
Place place_of(const std::string &text, size_t offset)
{
    size_t at = offset == 0 ? 0 : offset - 1;
    if (at > text.size())
        at = text.size();
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < at; ++i)
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    return {static_cast<int>(line), static_cast<int>(at - line_start + 1)};
}

// The library's message carries its own prefix and position; keep only what
// went wrong, on one line.
std::string parse_problem(const std::string &what)
{
    std::string s = what;
    size_t p = s.find("] ");
    if (s.rfind("[json.exception.", 0) == 0 && p != std::string::npos)
        s.erase(0, p + 2);
    if (s.rfind("parse error", 0) == 0) {
        p = s.find(": ");
        if (p != std::string::npos)
            s.erase(0, p + 2);
    }
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    // The library quotes the token at fault, which may be very long.
    constexpr size_t max_problem = 160;
    if (s.size() > max_problem)
        s = s.substr(0, max_problem) + "...";
    return s;
}

// The library's events, handed on to the reader.  The library's texts and
// keys live only for one call; the reader keeps views of them until their
// container ends, so each is kept here for the whole parse.
class Events {
  public:
    Events(reader::Reader &r, const std::string &text) : r_(r), text_(text) {}

    // The library's fault, and where it is.
    std::string error;
    Place at;

    bool null() { return r_.scalar(Scalar{}); }
    bool boolean(bool b) { return r_.scalar(Scalar::of_bool(b)); }
    // The library reads a number with a minus sign as signed, any other as
    // unsigned.
    bool number_integer(Json::number_integer_t i) { return r_.scalar(Scalar::of_signed(i)); }
    bool number_unsigned(Json::number_unsigned_t u) { return r_.scalar(Scalar::of_unsigned(u)); }
    bool number_float(Json::number_float_t, const Json::string_t &raw)
    {
        // Integers beyond 64 bits arrive here.
        if (raw.find_first_of(".eE") == std::string::npos)
            return r_.huge_integer(raw);
        return r_.scalar(Scalar::of(Type::number));
    }
    bool string(Json::string_t &s) { return r_.scalar(Scalar::of_text(keep(s))); }
    bool binary(Json::binary_t &) { return r_.scalar(Scalar{}); }
    bool start_object(size_t) { return r_.begin(true); }
    bool key(Json::string_t &k) { return r_.key(keep(k)); }
    bool end_object() { return r_.end(); }
    bool start_array(size_t) { return r_.begin(false); }
    bool end_array() { return r_.end(); }
    bool parse_error(size_t offset, const std::string &, const nlohmann::detail::exception &e)
    {
        at = place_of(text_, offset);
        error = parse_problem(e.what());
        return false;
    }

  private:
    std::string_view keep(std::string &s)
    {
        kept_.push_back(std::move(s));
        return kept_.back();
    }

    reader::Reader &r_;
    const std::string &text_;
    std::deque<std::string> kept_;
};

}  // namespace

Machine parse_machine_checked(const std::string &json_text, const std::string &source,
                              const std::string &base_dir)
{
    // The parser takes a NUL byte for the end of the input and would ignore
    // whatever follows it.
    size_t nul = json_text.find('\0');
    if (nul != std::string::npos) {
        const Place at = place_of(json_text, nul + 1);
        throw LoadError(at.line, at.column, "NUL byte in the description");
    }
    Machine m;
    reader::Reader r(m, source, base_dir, reader::Reader::Mode::checked);
    Events events(r, json_text);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(json_text, &events);
    } catch (const nlohmann::json::exception &e) {
        throw LoadError(parse_problem(e.what()));
    }
    // A fault of the text itself wins over the first fault of a section.
    if (!events.error.empty())
        throw LoadError(events.at.line, events.at.column, events.error);
    std::string refusal = r.refusal();
    if (!refusal.empty())
        throw LoadError(refusal);
    if (!parsed)
        throw LoadError("cannot parse");
    return m;
}

}  // namespace mvsim
