// The agent's request parser. Besides not crashing on any text, what it accepts must keep the dialect's own
// promises: no repeated key in an object, numbers as digit runs, nesting within the bound.
#include "agent/ipc/ipc_json.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace tovu::fuzz {
namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void Check(const IpcJsonValue& v, size_t depth) {
    switch (v.type) {
        case IpcJsonType::Number:
            Require(!v.text.empty() && v.text.find_first_not_of("0123456789") == std::string::npos);
            break;
        case IpcJsonType::Boolean:
            Require(v.text == "true" || v.text == "false");
            break;
        case IpcJsonType::Object: {
            Require(depth < kIpcJsonMaxDepth);
            std::set<std::string> keys;
            for (const auto& [key, member] : v.members) {
                Require(keys.insert(key).second);
                Check(member, depth + 1);
            }
            break;
        }
        case IpcJsonType::Array:
            Require(depth < kIpcJsonMaxDepth);
            for (const IpcJsonValue& element : v.elements) Check(element, depth + 1);
            break;
        default:
            break;
    }
}

}  // namespace
}  // namespace tovu::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tovu::IpcJsonParser parser(text);
    tovu::IpcJsonValue value;
    if (parser.Parse(value)) tovu::fuzz::Check(value, 0);
    uint64_t n = 0;
    (void)value.AsUnsigned(n);
    tovu::Hash256 h{};
    (void)tovu::ParseHex32(text, h);
    (void)tovu::IpcJsonEscape(text);
    return 0;
}
