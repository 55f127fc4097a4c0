#pragma once
// The text form of `vistrelle inspect`'s report, drawn from the same JSON
// document that --json prints.
#include <nlohmann/json.hpp>

namespace vistrelle::cli {

void PrintInspectText(const nlohmann::ordered_json& report);

}  // namespace vistrelle::cli
