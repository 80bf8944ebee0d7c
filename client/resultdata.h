#pragma once

// A small record of the client: a kind code and a value of any type. Plain
// value type; nothing in the client's flows creates or reads one yet.

#include <any>
#include <cstdint>

class ResultData {
public:
    // Both fields empty: kind 0 and no value.
    ResultData();
    ResultData(std::int32_t type, std::any value);

    std::int32_t data_type = 0;
    std::any data;
};
