// SPDX-License-Identifier: MIT
// The fast parser: RapidJSON's SAX reader, parsing a copy of the text in
// place (texts and keys are unescaped where they stand, so the reader's
// views need no copies), feeding the reader that makes the Machine.  It
// takes a description only where the checked parser would take it and give
// the same Machine; at anything else it stops, and parse_machine parses the
// text again with the checked parser, which words the fault.  So it also
// stops at what RapidJSON takes and the checked parser refuses: a NUL byte
// or another control byte, a text that is no UTF-8 (RapidJSON copies texts without checking them,
// and writes an escaped UTF-16 surrogate without its pair), and numbers that are no 64-bit integers
// (RapidJSON does not bound fractions as the checked parser does, and no key takes one).  Where a
// description is good, both give the same Machine; a differential fuzz target holds them to it.
#include <cstring>

// Every x86-64 processor has SSE2, with which the parser skips blanks and
// copies texts 16 bytes at a time.
#if defined(__SSE2__)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>

#include "files.h"
#include "parsers.h"
#include "reader.h"

namespace mvsim {

namespace {

using reader::Scalar;
using Type = Scalar::Type;

// Whether a text, as the parser unescaped it, is UTF-8 as the checked
// parser reads it: no byte of a broken, overlong or surrogate sequence and
// nothing above U+10FFFF.  The parser copies the bytes of a text as they
// stand (checking them itself would take it off its fast road), so a broken
// one shows here; an escaped low surrogate without a high one before it is
// written as a surrogate sequence (ED A0..BF), which is refused here too.
bool good_utf8(const char *text, size_t n)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    unsigned char high = 0;
    for (size_t i = 0; i < n; ++i)
        high |= s[i];
    if (high < 0x80)
        return true;
    auto in = [](unsigned char c, unsigned char lo, unsigned char hi) {
        return c >= lo && c <= hi;
    };
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t more = 0;
        unsigned char lo = 0x80, hi = 0xbf;  // the second byte's range
        if (c < 0x80)
            more = 0;
        else if (in(c, 0xc2, 0xdf))
            more = 1;
        else if (in(c, 0xe0, 0xef))
            more = 2, lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
        else if (in(c, 0xf0, 0xf4))
            more = 3, lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
        else
            return false;
        if (n - i - 1 < more || (more > 0 && !in(s[i + 1], lo, hi)))
            return false;
        for (size_t k = 2; k <= more; ++k)
            if (!in(s[i + k], 0x80, 0xbf))
                return false;
        i += more + 1;
    }
    return true;
}

// Whether the text holds no byte below 0x20 but the blanks \t, \n and \r:
// no JSON text has one raw, yet the parser takes a NUL for the end of the
// text, and its 16-byte copy of texts lets 0x1a..0x1f through.
bool plain_bytes(const std::string &text)
{
    bool bad = false;
    for (unsigned char c : text)
        bad |= c < 0x20 && c != '\t' && c != '\n' && c != '\r';
    return !bad;
}

// A decimal integer as written, told apart as the checked parser tells it:
// with a minus sign it is signed and must fit int64, else unsigned in uint64.
bool integer_of(const char *s, size_t n, Scalar &v)
{
    const bool negative = n > 0 && s[0] == '-';
    size_t i = negative ? 1 : 0;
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
    if (!negative) {
        v = Scalar::of_unsigned(u);
        return true;
    }
    if (u > uint64_t{1} << 63)
        return false;
    v = Scalar::of_signed(u == uint64_t{1} << 63 ? INT64_MIN : -static_cast<int64_t>(u));
    return true;
}

class Handler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Handler> {
  public:
    explicit Handler(reader::Reader &r) : r_(r) {}

    bool Null() { return r_.scalar(Scalar{}); }
    bool Bool(bool b) { return r_.scalar(Scalar::of_bool(b)); }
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
        return good_utf8(s, n) && r_.scalar(Scalar::of_text(std::string_view(s, n)));
    }
    bool Key(const char *s, rapidjson::SizeType n, bool)
    {
        return good_utf8(s, n) && r_.key(std::string_view(s, n));
    }
    bool StartObject() { return r_.begin(true); }
    bool EndObject(rapidjson::SizeType) { return r_.end(); }
    bool StartArray() { return r_.begin(false); }
    bool EndArray(rapidjson::SizeType) { return r_.end(); }

  private:
    reader::Reader &r_;
};

}  // namespace

std::optional<Machine> parse_machine_fast(std::string text, const std::string &source,
                                          const std::string &base_dir)
{
    if (!plain_bytes(text))
        return std::nullopt;
    // A byte-order mark in front is passed over, as the checked parser does.
    if (text.compare(0, 3, "\xef\xbb\xbf") == 0)
        text.erase(0, 3);
    // The parser reads blanks and texts 16 aligned bytes at a time, so NULs
    // after the text fill the last such block.
    text.append(files::read_slack, '\0');
    Machine m;
    reader::Reader r(m, source, base_dir, reader::Reader::Mode::fast);
    Handler handler(r);
    rapidjson::Reader parser;
    rapidjson::InsituStringStream in(text.data());
    constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
    if (parser.Parse<flags>(in, handler).IsError() || !r.refusal().empty())
        return std::nullopt;
    return m;
}

}  // namespace mvsim
