/*
 * Gives names to the numbers that ELF code compares with raw fields, grouped by the field they
 * belong to. Field values have the width of their field, so they compare with what was read
 * without a cast. The ELF format fixes them, so none can be tuned.
 */
#pragma once
// The ELF64 layout values the reader and the stamper share, spelt out here
// because <elf.h> is not on every build host.
#include <cstddef>
#include <cstdint>

namespace vistrelle::elf {

inline constexpr std::uint16_t kEtDyn = 3;
inline constexpr std::uint16_t kEmX8664 = 62;

// Record sizes on disk, used as steps and divisors: a 72-byte symbol table holds 72 / 24 = 3
// entries.
inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::size_t kProgramHeaderSize = 56;
inline constexpr std::size_t kSectionHeaderSize = 64;
inline constexpr std::size_t kSymbolSize = 24;
inline constexpr std::size_t kDynamicSize = 16;

inline constexpr std::uint32_t kPtLoad = 1;

inline constexpr std::uint32_t kShtProgbits = 1;
inline constexpr std::uint32_t kShtStrtab = 3;
inline constexpr std::uint32_t kShtDynamic = 6;
inline constexpr std::uint32_t kShtNobits = 8;
inline constexpr std::uint32_t kShtDynsym = 11;
inline constexpr std::uint32_t kShtVerdef = 0x6FFFFFFD;
inline constexpr std::uint32_t kShtVerneed = 0x6FFFFFFE;
inline constexpr std::uint32_t kShtVersym = 0x6FFFFFFF;

inline constexpr std::uint64_t kShfWrite = 1;
inline constexpr std::uint64_t kShfAlloc = 2;
inline constexpr std::uint64_t kShfExec = 4;

// These index values are markers, not places in the section table, so they must be tested before
// any lookup.
inline constexpr std::uint16_t kShnUndef = 0;
inline constexpr std::uint16_t kShnAbs = 0xFFF1;
inline constexpr std::uint16_t kShnXindex = 0xFFFF;

inline constexpr std::uint64_t kDtNull = 0;
inline constexpr std::uint64_t kDtNeeded = 1;
inline constexpr std::uint64_t kDtSoname = 14;

inline constexpr std::uint8_t kSttFunc = 2;
inline constexpr std::uint8_t kSttSection = 3;
inline constexpr std::uint8_t kSttFile = 4;
inline constexpr std::uint8_t kStbLocal = 0;
inline constexpr std::uint8_t kStvInternal = 1;
inline constexpr std::uint8_t kStvHidden = 2;

inline constexpr std::uint16_t kVerFlgBase = 1;

}  // namespace vistrelle::elf
