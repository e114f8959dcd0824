/*
 * Judges a host directory as an install directory and reports the first thing that fails, in words
 * that name the tree by its role. CheckClientTree fills a ClientTree step by step, and
 * VersionFileHostPath and CheckVersionsFitPatcherName then read it, so both trees must have passed
 * before their versions are compared. Paths exist in two forms here: the host form, used in
 * messages, and a GBK form with backslashes, used for the client check and for reading the
 * version.
 */
#include "tools/ClientTreeCheck.h"

#include <filesystem>

#include "package/ClientLayout.h"
#include "platform/CodePage936.h"
#include "platform/HostPath.h"
#include "tools/HostFiles.h"

namespace orv {
namespace {

// The version text shown in a message: UTF-8, with line breaks and other controls visible.
std::string Shown(const std::string& version) {
    std::string utf8;
    // Text that is not valid in code page 936 is shown byte for byte, so the message still
    // appears.
    if (!Cp936ToUtf8(version, utf8)) utf8 = version;
    std::string shown = "\"";
    for (const char c : utf8) {
        if (c == '\n')
            shown += "\\n";
        else if (c == '\r')
            shown += "\\r";
        else if (static_cast<unsigned char>(c) < 0x20)
            shown += '?';
        else
            shown += c;
    }
    return shown + "\"";
}

// The hint uses printf because echo would add a line break, which CheckClientTree refuses as a
// control character.
std::string WriteItLikeThis(const ClientTree& tree) {
    return "; write the version alone, for example: printf '1.0.1' > " + VersionFileHostPath(tree);
}

}  // namespace

// Reads only clientRoot, so CheckClientTree must set that field before it words any message with
// this path.
std::string VersionFileHostPath(const ClientTree& tree) {
    std::string relative;
    ToHostPath(kVersionFile, relative);  // plain ASCII: it always converts
    return tree.clientRoot + "/" + relative;
}

bool CheckClientTree(const std::string& root, const std::string& role, ClientTree& tree, std::string& error) {
    tree = ClientTree{};
    tree.root = root;
    std::error_code failure;
    // With the error_code overload, a path that is missing or cannot be examined gives false and
    // this message instead of an exception.
    if (!std::filesystem::is_directory(HostFsPath(root), failure)) {
        error = "the " + role + " " + root + " is not a directory";
        return false;
    }
    std::string dir;
    if (!FromHostPath(root, dir)) {
        error = "the " + role + " path has no GBK form: " + root;
        return false;
    }
    dir += '\\';
    const size_t plainLength = dir.size();
    if (!IsClientDirectory(dir)) {
        error = "the " + role + " " + root + " holds no " + kClientExecutable +
                ", neither at its top nor in bin/: the patcher would refuse it as not the Orvanta install "
                "directory";
        return false;
    }
    // The check may lengthen dir, and that is how a client in bin is recognised. If "old\" (4
    // characters) comes back as "old\bin\" (8), inBin is true and clientRoot becomes old/bin. The
    // version is then read below the lengthened dir.
    tree.inBin = dir.size() > plainLength;
    tree.clientRoot = tree.inBin ? root + "/bin" : root;
    tree.version = ReadTextFile(dir + kVersionFile);
    if (tree.version.empty()) {
        error = "the " + role + " has no version: " + VersionFileHostPath(tree) + " is missing or empty" +
                WriteItLikeThis(tree);
        return false;
    }
    for (const char c : tree.version) {
        // The cast matters where char is signed: bytes of Chinese text from 0x80 up would be
        // negative and count as controls.
        if (static_cast<unsigned char>(c) < 0x20) {
            error = VersionFileHostPath(tree) + " holds " + Shown(tree.version) +
                    ": the patcher compares the whole text, line break and all" + WriteItLikeThis(tree);
            return false;
        }
    }
    return true;
}

std::string EntryNameRefusal(const std::string& name) {
    switch (CheckEntryName(name)) {
        case EntryNameFault::None:
            return "";
        case EntryNameFault::Empty:
            return "the name is empty";
        case EntryNameFault::Rooted:
            return "the name starts with a separator";
        case EntryNameFault::ForbiddenCharacter:
            return "the name holds one of :<>\"|?* or a control character, which Windows cannot hold in a name";
        case EntryNameFault::ParentComponent:
            return "the name holds a \"..\" folder";
        case EntryNameFault::TrailingDotOrSpace:
            return "a part of the name ends in a dot or a space, which Windows drops";
        case EntryNameFault::DeviceName:
            return "a part of the name is a device name on Windows (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, "
                   "CONOUT$)";
    }
    // Reached only by a fault value with no case above, so a new one still gives a refusal and not
    // "".
    return "the name is not allowed";
}

bool CheckVersionsFitPatcherName(const ClientTree& oldTree, const ClientTree& newTree, std::string& error) {
    for (const ClientTree* tree : {&oldTree, &newTree}) {
        if (tree->version.find_first_of("\\/:*?\"<>|") != std::string::npos) {
            error = VersionFileHostPath(*tree) + " holds " + Shown(tree->version) +
                    ", which cannot be part of a file name, and the patcher's file name carries the versions";
            return false;
        }
    }
    // Read back with the patcher's own rule: name_from_to.ext, split at the last two '_'.
    const std::optional<PatchVersions> readBack =
        ParsePatchVersions(PatcherFileName({oldTree.version, newTree.version}, ".run"));
    // A version holding '_' moves the split. From "1.0_1" to "1.0.2" the name ends in
    // _1.0_1_1.0.2, which reads back as from "1", and that differs from "1.0_1".
    if (!readBack || readBack->from != oldTree.version || readBack->to != newTree.version) {
        error = "the versions " + Shown(oldTree.version) + " and " + Shown(newTree.version) +
                " cannot be read back from the patcher's name Orvanta_FROM_TO (a version must not hold '_')";
        return false;
    }
    return true;
}

}  // namespace orv
