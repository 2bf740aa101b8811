// Build-time tool: packs font files into a C++ source in Dear ImGui's compressed TrueType form, so that the
// desktop wallet reads no font file at run time and no binary blob is kept in the repository.
//
// Usage: font_pack OUTPUT.cpp NAME FILE [NAME FILE ...]; each NAME becomes a function returning the packed data.
//
// The packed form is the stream that ImFontAtlas::AddFontFromMemoryCompressedTTF decompresses: a 16-byte head
// (signature, length), tokens that copy literal bytes or repeat earlier output, and a trailer with the Adler-32
// of the original bytes. Matches are found greedily through a hash of the next four bytes.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void Put2(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
void Put3(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 16));
    Put2(out, v);
}
void Put4(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    Put3(out, v);
}

uint32_t Adler32(const Bytes& data) {
    uint32_t a = 1, b = 0;
    for (uint8_t c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

void EmitLiterals(Bytes& out, const Bytes& in, size_t from, size_t to) {
    while (from < to) {
        size_t n = std::min<size_t>(to - from, 65536);
        if (n <= 32) {
            out.push_back(static_cast<uint8_t>(0x20 + n - 1));
        } else if (n <= 2048) {
            Put2(out, static_cast<uint32_t>(0x0800 + n - 1));
        } else {
            out.push_back(0x07);
            Put2(out, static_cast<uint32_t>(n - 1));
        }
        out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(from),
                   in.begin() + static_cast<std::ptrdiff_t>(from + n));
        from += n;
    }
}

void EmitMatch(Bytes& out, size_t dist, size_t len) {
    if (dist <= 256 && len <= 128) {
        out.push_back(static_cast<uint8_t>(0x80 + len - 1));
        out.push_back(static_cast<uint8_t>(dist - 1));
    } else if (dist <= 16384 && len <= 256) {
        Put2(out, static_cast<uint32_t>(0x4000 + dist - 1));
        out.push_back(static_cast<uint8_t>(len - 1));
    } else if (len <= 256) {
        Put3(out, static_cast<uint32_t>(0x180000 + dist - 1));
        out.push_back(static_cast<uint8_t>(len - 1));
    } else {
        Put3(out, static_cast<uint32_t>(0x100000 + dist - 1));
        Put2(out, static_cast<uint32_t>(len - 1));
    }
}

Bytes Compress(const Bytes& in) {
    constexpr size_t kWindow = 0x7ffff;  // the largest distance the long tokens carry
    constexpr size_t kMaxLen = 65536;
    constexpr int kChain = 64;
    Bytes out;
    Put4(out, 0x57bC0000);
    Put4(out, 0);
    Put4(out, static_cast<uint32_t>(in.size()));
    Put4(out, static_cast<uint32_t>(kWindow + 1));

    constexpr size_t kHashSize = 1 << 16;
    std::vector<int64_t> head(kHashSize, -1);
    std::vector<int64_t> prev(in.size(), -1);
    auto hash = [&](size_t i) {
        uint32_t v = in[i] | (in[i + 1] << 8) | (in[i + 2] << 16) | (static_cast<uint32_t>(in[i + 3]) << 24);
        return (v * 2654435761u) >> 16;
    };
    auto insert = [&](size_t i) {
        if (i + 4 > in.size()) return;
        uint32_t h = hash(i);
        prev[i] = head[h];
        head[h] = static_cast<int64_t>(i);
    };

    size_t literalStart = 0;
    size_t i = 0;
    while (i < in.size()) {
        size_t bestLen = 0, bestDist = 0;
        if (i + 4 <= in.size()) {
            int64_t cand = head[hash(i)];
            for (int step = 0; cand >= 0 && step < kChain; ++step, cand = prev[static_cast<size_t>(cand)]) {
                size_t c = static_cast<size_t>(cand);
                if (i - c > kWindow) break;
                size_t len = 0;
                while (i + len < in.size() && len < kMaxLen && in[c + len] == in[i + len]) ++len;
                if (len > bestLen) {
                    bestLen = len;
                    bestDist = i - c;
                }
            }
        }
        // Short matches far back cost more than the literals they replace.
        if (bestLen >= 5 || (bestLen == 4 && bestDist <= 16384)) {
            EmitLiterals(out, in, literalStart, i);
            EmitMatch(out, bestDist, bestLen);
            for (size_t k = 0; k < bestLen; ++k) insert(i + k);
            i += bestLen;
            literalStart = i;
        } else {
            insert(i);
            ++i;
        }
    }
    EmitLiterals(out, in, literalStart, in.size());
    out.push_back(0x05);
    out.push_back(0xfa);
    Put4(out, Adler32(in));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (argc - 2) % 2 != 0) {
        std::fprintf(stderr, "usage: font_pack OUTPUT.cpp NAME FILE [NAME FILE ...]\n");
        return 1;
    }
    std::string text = "// Generated at build time by font_pack from the system's font files.\n";
    text += "#include \"gui/shell/fonts.h\"\n\nnamespace tovu::gui {\n";
    for (int a = 2; a < argc; a += 2) {
        std::ifstream file(argv[a + 1], std::ios::binary);
        Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (!file.good() && !file.eof()) {
            std::fprintf(stderr, "font_pack: cannot read %s\n", argv[a + 1]);
            return 1;
        }
        if (data.empty()) {
            std::fprintf(stderr, "font_pack: %s is empty\n", argv[a + 1]);
            return 1;
        }
        Bytes packed = Compress(data);
        std::string name = argv[a];
        text += "\nalignas(4) static const unsigned char k" + name + "[] = {";
        for (size_t k = 0; k < packed.size(); ++k) {
            if (k % 20 == 0) text += "\n";
            text += std::to_string(packed[k]);
            text += ',';
        }
        text +=
            "\n};\n\nEmbeddedFont " + name + "() { return {k" + name + ", " + std::to_string(packed.size()) + "}; }\n";
    }
    text += "\n}  // namespace tovu::gui\n";
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "font_pack: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
