/*
 * Builds the text in one pass over the entry table, carrying a running payload offset so that the
 * sub-table of each archive entry can be found in the file. An unreadable sub-table adds a line to
 * the report and the pass goes on, whereas an unreadable entry table replaces the whole report.
 * The loaded table is handed over only once the text is complete.
 */
#include "package/InformationReport.h"

#include "base/Md5Digest.h"
#include "package/PackageMessages.h"
#include "package/PayloadOffsets.h"
#include "platform/CodePage936.h"

namespace orv {
namespace {

const std::string kSeparator(104, '-');

void AppendEntryBlock(std::string& text, int k, const PatchEntry& entry) {
    text += "[" + std::to_string(k) + "] " + FieldText(entry.name) + "\r\n";
    text += Gbk("更新办法：") + UpdateMethodDisplayName(entry.method) + "\r\n";
    text += Gbk("Old MD5：") + DigestToHex(&entry.oldMd5) + "\r\n";
    text += Gbk("New MD5：") + DigestToHex(&entry.newMd5) + "\r\n";
    text += Gbk("差异大小：") + std::to_string(entry.payloadSize) + Gbk(" 字节") + "\r\n";
}

void AppendDatMembers(std::string& text, const std::string& path, int32_t payloadOffset) {
    DatSubTable table;
    if (!ReadDatSubTable(path, payloadOffset, table)) {
        text += Gbk("    读取 dat 差异数据失败 ！") + "\r\n";
        return;
    }
    // This counts unchanged members too, so it can exceed the number listed below it.
    text += Gbk("内含文件数：") + std::to_string(table.records.size()) + "\r\n\r\n";
    for (size_t j = 0; j < table.records.size(); ++j) {
        const DatSubEntry& sub = table.records[j];
        // Numbers come from the full table and start at 0, unlike the entries, which start at 1.
        // If only the first and third of three members changed, the list shows [0] and [2].
        if (sub.method == Same || sub.deltaSize <= 0) continue;  // unchanged members are not listed
        text += "    [" + std::to_string(j) + "] " + FieldText(sub.record.name) + "\r\n";
        text += Gbk("    更新办法：") + UpdateMethodDisplayName(sub.method) + "\r\n";
        text += Gbk("    文件大小：") + std::to_string(sub.record.size) + Gbk(" 字节") + "\r\n";
        text += Gbk("    差异大小：") + std::to_string(sub.deltaSize) + Gbk(" 字节") + "\r\n\r\n";
    }
}

}  // namespace

std::string BuildInformationReport(const PackageLocation& location, LoadedPackage& package) {
    package = LoadedPackage();
    std::string text = Gbk("文件信息：") + "\r\n" + kSeparator + "\r\n";
    text += Gbk("Patcher.exe 大小：") + std::to_string(location.offset) + Gbk(" 字节") + "\r\n\r\n\r\n";

    LoadedPackage loaded;
    // The text gathered so far is dropped, and package stays empty as set above.
    if (ReadPatchTable(location.path, location.offset, loaded) != PatchReadResult::Ok)
        return PackageDamagedText();

    text += Gbk("补丁文件：") + std::to_string(loaded.header.entryCount) + "\r\n" + kSeparator + "\r\n";
    int32_t payloadOffset = PayloadAreaStart(location.offset, loaded.header.entryCount);
    for (size_t i = 0; i < loaded.entries.size(); ++i) {
        const PatchEntry& entry = loaded.entries[i];
        AppendEntryBlock(text, static_cast<int>(i + 1), entry);
        if (entry.method == Dat) {
            AppendDatMembers(text, location.path, payloadOffset);
        } else {
            text += "\r\n";
        }
        // Payloads lie one behind the other, so the offset must advance for every entry, whatever
        // its method; skipping one would make later sub-tables be read from the wrong place.
        payloadOffset = NextPayloadOffset(payloadOffset, entry.payloadSize);
    }
    package = std::move(loaded);
    return text;
}

std::string BuildInformationReport(LoadedPackage& package) {
    return BuildInformationReport(LocatePackage(), package);
}

}  // namespace orv
