/* SPDX-License-Identifier: MIT */
// Internal to the loader: the reader that makes a Machine of a description
// as a JSON parser hands its values over, one event at a time in file order,
// and the two parsers that drive it (parse_fast.cc, parse_checked.cc).
//
// The reader owns the checks that are the same whatever parses: duplicate
// keys, nesting past max_json_depth and integers beyond 64 bits refuse the
// description at once ("fatal"); the checks of the sections note their first
// fault.  The checked parser reads on after such a fault, so that a syntax
// or fatal fault later in the text still wins, as when the whole text was
// parsed before any section was read; the fast parser stops at any fault and
// leaves the words to the checked one.
#ifndef MVSIM_LOADER_READER_H
#define MVSIM_LOADER_READER_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "machine.h"

namespace mvsim::reader {

// Containers nested deeper than this are refused, so that no walk (and no
// key path) can grow without bound.
inline constexpr int max_json_depth = 256;

// One value that is no container.  Integers are told apart as the checked
// parser tells them: written with a minus sign (signed, in int64 range), or
// without one (unsigned, in uint64 range).
struct Scalar {
    enum class Type : uint8_t { null, boolean, integer, number, text, object, array };
    Type type = Type::null;
    bool truth = false;     // boolean
    bool negative = false;  // integer: signed, its value in i
    int64_t i = 0;
    uint64_t u = 0;         // integer: unsigned, its value here
    std::string_view text;  // text

    static Scalar of(Type t)
    {
        Scalar v;
        v.type = t;
        return v;
    }
    static Scalar of_bool(bool b)
    {
        Scalar v = of(Type::boolean);
        v.truth = b;
        return v;
    }
    static Scalar of_signed(int64_t i)
    {
        Scalar v = of(Type::integer);
        v.negative = true;
        v.i = i;
        return v;
    }
    static Scalar of_unsigned(uint64_t u)
    {
        Scalar v = of(Type::integer);
        v.u = u;
        return v;
    }
    static Scalar of_text(std::string_view t)
    {
        Scalar v = of(Type::text);
        v.text = t;
        return v;
    }
};

class Reader {
  public:
    enum class Mode { fast, checked };
    // Fills m, a Machine made for the purpose, as read from source; base_dir
    // resolves {"file": PATH}.  Every text and key handed to the reader must
    // stay valid until the container around it ends.
    Reader(Machine &m, const std::string &source, const std::string &base_dir, Mode mode);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Each returns false when parsing is to stop.
    bool key(std::string_view k);
    bool scalar(const Scalar &v);
    bool begin(bool object);
    bool end();
    // An integer beyond 64 bits, as written.
    bool huge_integer(std::string_view digits);

    // After the last event: the message that refuses the description
    // (fatal first, then the first fault of a section), empty when it holds.
    std::string refusal() const;

    // What the reader keeps between events (reader_state.h).
    struct State;

  private:
    std::unique_ptr<State> s_;
};

}  // namespace mvsim::reader

#endif
