#pragma once

#include <string>
#include <string_view>

namespace gateway {

// The type of one value of a result row.
enum class ValueType { Null, Integer, Real, Text, Blob };

// ValueSink receives one value of a result row from its backend, piece after piece, so that
// a long value passes through the gateway without a whole copy of it. The pieces are valid
// during the call only.
class ValueSink {
public:
    virtual void append(std::string_view piece) = 0;

protected:
    ~ValueSink() = default;
};

// A ValueSink that collects the whole value, for callers that want it in one piece.
class TextSink final : public ValueSink {
public:
    void append(std::string_view piece) override { text.append(piece); }
    std::string text;
};

}  // namespace gateway
