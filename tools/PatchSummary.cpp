/*
 * Turns a finished BuildResult into text, as JSON for scripts or as a table for people, without
 * changing the result or writing any file. Both forms walk the entries in table order and take
 * their totals from the same counting pass, so their figures agree. Method numbers serve as
 * indexes into fixed arrays of counts, and their printed keys come from UpdateMethodKey. Entry and
 * member names are held in code page 936 and are converted to UTF-8 before they are printed.
 */
#include "tools/PatchSummary.h"

#include <array>
#include <cstdio>
#include <filesystem>

#include "package/ExpandCommands.h"
#include "patching/apply/FileDigest.h"
#include "platform/CodePage936.h"
#include "tools/HostFiles.h"

namespace orv {
namespace {

// A negative size means there is no such file, as for the old size of an added one. Zero is a real
// size, an empty file, and is printed as 0.
std::string JsonSize(int64_t size) {
    return size < 0 ? "null" : std::to_string(size);
}

// The digests the patcher checks; the others hold zero bytes that mean nothing.
std::string JsonDigest(const PatchEntry& entry, bool old) {
    // The method decides whether the digest counts, so an unused one becomes null and can't be
    // mistaken for a digest of zeros.
    const bool used = old ? CarriesOldDigest(entry.method) : CarriesNewDigest(entry.method);
    return used ? JsonString(DigestToHex(old ? &entry.oldMd5 : &entry.newMd5)) : "null";
}

using MethodCounts = std::array<size_t, kUpdateMethodCount>;

// The method is used as an array index, so a number outside the range is left out of the counts.
void CountMethod(int32_t method, MethodCounts& counts) {
    if (method >= 0 && method < kUpdateMethodCount) ++counts[method];
}

struct Totals {
    MethodCounts entries{};
    MethodCounts members{};
    uint64_t payloadBytes = 0;
};

// Only the entries' payload sizes are summed. A Dat entry's payloadSize already covers what was
// written for its members, so adding their deltaSize would count those bytes twice.
Totals Count(const BuildResult& result) {
    Totals totals;
    for (const EntryFacts& facts : result.entries) {
        CountMethod(facts.entry.method, totals.entries);
        totals.payloadBytes += static_cast<uint64_t>(facts.entry.payloadSize);
        for (const DatSubEntry& member : facts.members)
            CountMethod(member.method, totals.members);
    }
    return totals;
}

// Each method gets a key even when its count is 0, so a script can read any of them without
// testing for its presence.
std::string JsonCounts(const MethodCounts& counts) {
    std::string json = "{";
    for (int32_t method = 0; method < kUpdateMethodCount; ++method)
        json += (method == 0 ? "" : ", ") + JsonString(UpdateMethodKey(method)) + ": " +
                std::to_string(counts[method]);
    return json + "}";
}

std::string JsonMember(const DatSubEntry& member) {
    return "{\"method\": " + JsonString(UpdateMethodKey(member.method)) +
           ", \"name\": " + JsonString(Cp936ToUtf8ForDisplay(FieldText(member.record.name))) +
           ", \"size\": " + std::to_string(member.record.size) +
           ", \"payloadSize\": " + std::to_string(member.deltaSize) + "}";
}

// name keeps the stored bytes, because ExpandedArchiveName is given the entry's name as stored.
// Only the printed copy is converted.
std::string JsonEntry(const EntryFacts& facts) {
    const PatchEntry& entry = facts.entry;
    const std::string name = FieldText(entry.name);
    std::string json = "{\"method\": " + JsonString(UpdateMethodKey(entry.method)) +
                       ", \"name\": " + JsonString(Cp936ToUtf8ForDisplay(name));
    // An expand command is stored as an Add entry, so its method doesn't tell it from an added
    // file. Its name does: a non-empty result is the archive it expands.
    if (const std::string archive = ExpandedArchiveName(name); !archive.empty())
        json += ", \"expands\": " + JsonString(archive);
    json += ", \"oldSize\": " + JsonSize(facts.oldSize) + ", \"newSize\": " + JsonSize(facts.newSize) +
            ", \"payloadSize\": " + std::to_string(entry.payloadSize) +
            ", \"oldMd5\": " + JsonDigest(entry, true) + ", \"newMd5\": " + JsonDigest(entry, false);
    // Only Dat entries have the members key; an empty list is written as [] on the same line.
    if (entry.method == Dat) {
        json += ", \"members\": [";
        for (size_t i = 0; i < facts.members.size(); ++i)
            json += std::string(i == 0 ? "\n      " : ",\n      ") + JsonMember(facts.members[i]);
        json += facts.members.empty() ? "]" : "\n    ]";
    }
    return json + "}";
}

// 1234567 as "1.2 MB": the table is read by people.
std::string Readable(int64_t bytes) {
    // Units change at 1024 and 1024 * 1024: 1023 gives "1023 B", 1024 gives "1.0 KB" and 1536
    // gives "1.5 KB". A negative size, meaning no file, gives "-".
    if (bytes < 0) return "-";
    char text[32];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
    else if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KB", bytes / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.1f MB", bytes / (1024.0 * 1024.0));
    return text;
}

// The header and the entries share this function, which keeps the columns aligned. The name is
// appended outside the fixed buffer, so a long one isn't cut, and it comes last because its length
// varies.
std::string TableLine(const std::string& method, const std::string& payload, const std::string& oldSize,
                      const std::string& newSize, const std::string& name) {
    char line[128];
    std::snprintf(line, sizeof line, "%-8s %10s %10s %10s  ", method.c_str(), payload.c_str(),
                  oldSize.c_str(), newSize.c_str());
    return line + name + "\n";
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    for (const char c : text) {
        // char may be signed, and then the bytes of a UTF-8 character above 0x7F would be negative
        // and pass the test for control characters. As unsigned they fall through to the last
        // branch and are copied unchanged.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"')
            json += "\\\"";
        else if (c == '\\')
            json += "\\\\";
        else if (c == '\n')
            json += "\\n";
        else if (c == '\r')
            json += "\\r";
        else if (c == '\t')
            json += "\\t";
        else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            json += escape;
        } else
            json += c;
    }
    return json + "\"";
}

std::string PatchSummaryJson(const BuildResult& result) {
    const Totals totals = Count(result);
    // Only the patcher's file name is given, so the summary doesn't depend on the output folder.
    std::string json =
        "{\n  \"patcher\": " + JsonString(HostPathText(HostFsPath(result.patcherPath).filename())) +
        ",\n  \"from\": " + JsonString(result.from) + ",\n  \"to\": " + JsonString(result.to) +
        ",\n  \"stubSize\": " + std::to_string(result.stubSize) +
        ",\n  \"patcherSize\": " + std::to_string(result.patcherSize) + ",\n  \"entries\": [";
    // The separator goes before each entry and not after it, since JSON allows no trailing comma.
    for (size_t i = 0; i < result.entries.size(); ++i)
        json += std::string(i == 0 ? "\n    " : ",\n    ") + JsonEntry(result.entries[i]);
    json += result.entries.empty() ? "]" : "\n  ]";
    json += ",\n  \"totals\": {\"entries\": " + std::to_string(result.entries.size()) +
            ", \"payloadSize\": " + std::to_string(totals.payloadBytes) +
            ", \"byMethod\": " + JsonCounts(totals.entries) +
            ", \"membersByMethod\": " + JsonCounts(totals.members) + "}\n}\n";
    return json;
}

std::string ChangeTable(const BuildResult& result) {
    std::string table = TableLine("method", "payload", "old size", "new size", "name");
    for (const EntryFacts& facts : result.entries) {
        const PatchEntry& entry = facts.entry;
        // Skipped entries still count in the last line, so its number of entries can exceed the
        // lines above it.
        if (entry.method == Same) continue;  // the table shows what changes
        std::string name = Cp936ToUtf8ForDisplay(FieldText(entry.name));
        // Tested before the Dat and general cases, so an expand command is shown as "Expand" with
        // its archive's name. The totals below still count it under its stored method, Add.
        if (const std::string archive = ExpandedArchiveName(FieldText(entry.name)); !archive.empty()) {
            table += TableLine("Expand", Readable(entry.payloadSize), "-", "-", archive);
            continue;
        }
        if (entry.method == Dat) {
            // A fresh count for this archive alone; the totals over all archives appear only in
            // the JSON.
            MethodCounts members{};
            for (const DatSubEntry& member : facts.members)
                CountMethod(member.method, members);
            name += " (members: " + std::to_string(members[Diff]) + " patched, " +
                    std::to_string(members[Add]) + " replaced or added, " + std::to_string(members[Same]) +
                    " kept)";
        }
        table += TableLine(UpdateMethodKey(entry.method), Readable(entry.payloadSize),
                           Readable(facts.oldSize), Readable(facts.newSize), name);
    }
    const Totals totals = Count(result);
    table += std::to_string(result.entries.size()) + " entries:";
    // Methods with no entries are left out here, unlike in the JSON, to keep the line short.
    for (int32_t method = 0; method < kUpdateMethodCount; ++method)
        if (totals.entries[method] != 0)
            table += " " + std::to_string(totals.entries[method]) + " " + UpdateMethodKey(method);
    table += "; payload " + Readable(static_cast<int64_t>(totals.payloadBytes)) + ", patcher " +
             Readable(static_cast<int64_t>(result.patcherSize)) + "\n";
    return table;
}

}  // namespace orv
