/*
 * Constructs the record, moving the given value into its field.
 */
#include "resultdata.h"

#include <utility>

ResultData::ResultData() = default;

ResultData::ResultData(std::int32_t type, std::any value)
    : data_type(type), data(std::move(value)) {}
