#pragma once
// Read-only access to the top-level members of an RPC request object. Every lookup rescans the body:
// requests are small and handlers read a handful of members, so no tree is built.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovu {

class RequestParams {
  public:
    // Views the whole request text as received, HTTP request line and headers included; the text must
    // outlive this object.
    explicit RequestParams(std::string_view requestText) : text_(requestText) {}

    // True and the position of the value (an index into the request text) when the top-level object
    // holds `key` exactly once; a key given twice counts as absent.
    bool Find(std::string_view key, size_t& valuePos) const;
    bool Has(std::string_view key) const;
    // Each reader leaves `out` untouched on failure.
    bool GetString(std::string_view key, std::string& out) const;
    bool GetUnsigned(std::string_view key, uint64_t& out) const;
    bool GetBool(std::string_view key, bool& out) const;
    // The whole request text, for the one method that searches it as bytes.
    std::string_view Text() const { return text_; }

  private:
    std::string_view text_;
};

}  // namespace tovu
