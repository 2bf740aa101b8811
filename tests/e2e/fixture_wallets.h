#pragma once
// The fixture chain's wallets, kept in tests/data as fixture-NAME.t7w: alice, paid by the blocks of heights 5-143;
// bob, paid by alice; carol, paid by the fork's blocks 141'-144'.
#include <filesystem>
#include <string>

#include "tests/support/test_data.h"

namespace tovu::test {

inline constexpr char kAlicePassword[] = "pw-alice-123";
inline constexpr char kBobPassword[] = "pw-bob-456";
inline constexpr char kCarolPassword[] = "pw-carol-789";
inline constexpr char kAliceAddress[] = "t71qyqsr4ld5dlq6znh5qgdlcg5gpxxxwypq7exym9te6asvc56hlz82fy5xm587q";
inline constexpr char kBobAddress[] = "t71qyqsra2atrhrg3cxh5kh080qdqlp60fajzl74g2ty38td4v4hcde0587lh8mvs";
inline constexpr char kCarolAddress[] = "t71qyqsrhwlac4sj929cavnljrwx7hvcaj8jpz8pncfjltw3rfehzps9mnsdkel3y";
inline constexpr char kCarolCommitment[] = "dddfee2b091545c7593fc86e37aecc7647904470cf0997d6e88d39b88302ee70";

// The agent's cargo payment from alice to bob in block 143.
inline constexpr char kAgentCargoTxid[] = "6e6a2b1e818f8532d71c2f1e8c788cc90f7cd018ee25be361f508fb9986a770c";

// A copy of fixture-NAME.t7w at `path`, owner-only as the wallet programs require.
inline void CopyFixtureWallet(const std::string& name, const std::string& path) {
    std::filesystem::copy_file(TestDataPath("fixture-" + name + ".t7w"), path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace tovu::test
