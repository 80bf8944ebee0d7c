#pragma once

// A small record of the client: a kind code and a value of any type. Plain
// value type. It is one of the client's classes and travels as a class module
// of its own in the Client deliverable's container (window/CMakeLists.txt); no flow of
// the client creates or reads one, and none should: answers are lists of text
// lines (NetWork::get_list).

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
