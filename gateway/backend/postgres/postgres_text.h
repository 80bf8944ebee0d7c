#pragma once

#include <string_view>

#include "gateway/wire/value_sink.h"

namespace gateway {

// PostgresText shows a value of libpq's text form as the gateway's ODBC path has always shown
// PostgreSQL's values, so that a source keeps its answers when it moves from a dsn to libpq:
// a boolean as 1 or 0, a bytea as its hex digits alone, a uuid in capitals; every other type as
// the server writes it. Stateless.
class PostgresText {
public:
    // PostgreSQL's type oids that are shown differently from the server's text.
    static constexpr unsigned kBool = 16;
    static constexpr unsigned kBytea = 17;
    static constexpr unsigned kUuid = 2950;

    // Hands the shown form of text, a value of type oid, to out.
    static void show(unsigned oid, std::string_view text, ValueSink& out);
};

}  // namespace gateway
