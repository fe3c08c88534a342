/*
 * Parses a 64-bit ELF file read whole into memory, so a test can check which symbols a shared
 * library exports and which libraries it depends on. The constructor copies the section header
 * table. Both queries then walk that table, pick the dynamic symbol or dynamic sections, and
 * resolve names through the string section given by each section's sh_link.
 */
#pragma once
// What a shared library file tells the dynamic loader: its exports and the libraries it needs.
#include <elf.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"

namespace zentrak::provider::test {

class ElfFile {
public:
    // An unreadable file becomes empty. A file that is too short, lacks the ELF magic or is not
    // 64-bit leaves sections_ empty, so both queries return nothing.
    explicit ElfFile(const std::string& path) : file_(platform::readFile(path).value_or("")) {
        Elf64_Ehdr header;
        if (file_.size() < sizeof header) return;
        std::memcpy(&header, file_.data(), sizeof header);
        if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
            return;
        sections_.resize(header.e_shnum);
        std::memcpy(sections_.data(), file_.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
    }

    // The defined, visible symbols of the dynamic symbol table.
    std::set<std::string> dynamicExports() const {
        std::set<std::string> names;
        for (const auto& section : sections_) {
            if (section.sh_type != SHT_DYNSYM) continue;
            for (const auto& symbol : entries<Elf64_Sym>(section)) {
                const int binding = ELF64_ST_BIND(symbol.st_info);
                // Local symbols are skipped; weak and GNU unique symbols count as exports
                // alongside global ones.
                const bool global = binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE;
                if (global && symbol.st_shndx != SHN_UNDEF &&
                    ELF64_ST_VISIBILITY(symbol.st_other) == STV_DEFAULT)
                    names.insert(stringAt(section.sh_link, symbol.st_name));
            }
        }
        return names;
    }

    // The DT_NEEDED entries, in order.
    std::vector<std::string> neededLibraries() const {
        std::vector<std::string> names;
        for (const auto& section : sections_) {
            if (section.sh_type != SHT_DYNAMIC) continue;
            for (const auto& entry : entries<Elf64_Dyn>(section))
                if (entry.d_tag == DT_NEEDED) names.push_back(stringAt(section.sh_link, entry.d_un.d_val));
        }
        return names;
    }

private:
    template <typename Entry>
    std::vector<Entry> entries(const Elf64_Shdr& section) const {
        // The entry count is the section size divided by the entry size, so a trailing partial
        // entry is dropped.
        std::vector<Entry> list(section.sh_size / sizeof(Entry));
        std::memcpy(list.data(), file_.data() + section.sh_offset, list.size() * sizeof(Entry));
        return list;
    }

    std::string stringAt(size_t stringSection, size_t offset) const {
        // Reads the NUL-terminated name that starts at the given offset within the string section.
        return file_.data() + sections_[stringSection].sh_offset + offset;
    }

    std::string file_;
    std::vector<Elf64_Shdr> sections_;
};

}  // namespace zentrak::provider::test
