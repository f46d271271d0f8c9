// The fast parser: RapidJSON's SAX reader, parsing a copy of the text in
// place (texts and keys are unescaped where they stand, so the reader's
// views need no copies), feeding the reader that makes the Machine.  It
// takes a description only where the checked parser would take it and give
// the same Machine; at anything else it stops, and parse_machine parses the
// text again with the checked parser, which words the fault.  So it also
// stops at what RapidJSON takes and the checked parser refuses: a NUL byte,
// an escaped UTF-16 surrogate without its pair, and numbers that are no
// 64-bit integers (RapidJSON does not bound fractions as the checked parser
// does, and no key takes one).  Where a description is good, both give the
// same Machine; a differential fuzz target holds them to it.
#include <cstring>

#include <rapidjson/reader.h>

#include "machine_reader.h"

namespace mvsim {

namespace {

using reader::Scalar;
using Type = Scalar::Type;

// An escaped low surrogate without a high one before it is written as a
// three-byte sequence that no valid UTF-8 text holds (ED A0..BF); a valid
// raw text never has one either, for the parser checks the encoding.
bool holds_surrogate(const char *s, size_t n)
{
    for (const char *end = s + n;
         (s = static_cast<const char *>(std::memchr(s, 0xed, static_cast<size_t>(end - s)))); ++s)
        if (s + 1 < end && static_cast<unsigned char>(s[1]) >= 0xa0)
            return true;
    return false;
}

// A decimal integer as written, told apart as the checked parser tells it:
// with a minus sign it is signed and must fit int64, else unsigned in uint64.
bool integer_of(const char *s, size_t n, Scalar &v)
{
    v.type = Type::integer;
    size_t i = 0;
    v.negative = n > 0 && s[0] == '-';
    if (v.negative)
        ++i;
    if (i == n)
        return false;
    uint64_t u = 0;
    for (; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;  // a fraction or an exponent
        const auto d = static_cast<uint64_t>(s[i] - '0');
        if (u > (UINT64_MAX - d) / 10)
            return false;
        u = u * 10 + d;
    }
    if (!v.negative) {
        v.u = u;
        return true;
    }
    if (u > uint64_t{1} << 63)
        return false;
    v.i = u == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(u);
    return true;
}

class Handler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Handler> {
  public:
    explicit Handler(reader::Reader &r) : r_(r) {}

    bool Null() { return r_.scalar(Scalar{}); }
    bool Bool(bool b)
    {
        Scalar v;
        v.type = Type::boolean;
        v.truth = b;
        return r_.scalar(v);
    }
    bool RawNumber(const char *s, rapidjson::SizeType n, bool)
    {
        Scalar v;
        return integer_of(s, n, v) && r_.scalar(v);
    }
    // Numbers come as their texts only.
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }
    bool String(const char *s, rapidjson::SizeType n, bool)
    {
        if (holds_surrogate(s, n))
            return false;
        Scalar v;
        v.type = Type::text;
        v.text = std::string_view(s, n);
        return r_.scalar(v);
    }
    bool Key(const char *s, rapidjson::SizeType n, bool)
    {
        return !holds_surrogate(s, n) && r_.key(std::string_view(s, n));
    }
    bool StartObject() { return r_.begin(true); }
    bool EndObject(rapidjson::SizeType) { return r_.end(); }
    bool StartArray() { return r_.begin(false); }
    bool EndArray(rapidjson::SizeType) { return r_.end(); }

  private:
    reader::Reader &r_;
};

}  // namespace

std::optional<Machine> parse_machine_fast(const std::string &json_text, const std::string &source,
                                          const std::string &base_dir)
{
    // The parser takes a NUL byte for the end of the text.
    if (std::memchr(json_text.data(), 0, json_text.size()) != nullptr)
        return std::nullopt;
    // A byte-order mark in front is passed over, as the checked parser does.
    const size_t bom = json_text.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
    // Parsed in place, and so spoilt.  The library's check of a character
    // of several bytes reads all of them before it looks at any, also past
    // the end of the text: NULs after the text, one more than the longest
    // character has bytes, stop it there.
    std::string text = json_text.substr(bom);
    text.append(4, '\0');
    Machine m;
    reader::Reader r(m, source, base_dir, reader::Reader::Mode::fast);
    Handler handler(r);
    rapidjson::Reader parser;
    rapidjson::InsituStringStream in(text.data());
    constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseValidateEncodingFlag |
                               rapidjson::kParseNumbersAsStringsFlag;
    if (parser.Parse<flags>(in, handler).IsError() || !r.refusal().empty())
        return std::nullopt;
    return m;
}

}  // namespace mvsim
