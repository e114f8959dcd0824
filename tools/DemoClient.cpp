// Makes a sample Orvanta client in two versions, DIR/1.0.1 and DIR/1.0.2, for the demonstration:
// a few hundred files in nested folders (some with Chinese names), an Orvanta.exe, the resource
// archives data.dat and obj.dat, and the version file. The same seed always gives the same trees.
//
//   make_demo_client DIR

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "package/DatArchiveFormat.h"
#include "package/PackageRecords.h"
#include "platform/CodePage936.h"
#include "tools/HostFiles.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Tree = std::map<std::string, Bytes>;

// Every random byte, size and word comes from this one generator, so adding, removing or
// reordering a draw changes all content made after it.
std::mt19937 g_random(20261215);

Bytes RandomBytes(size_t size) {
    Bytes bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(g_random());
    return bytes;
}

// Text-like content: words from a small vocabulary, as configuration and scripts are.
Bytes TextBytes(size_t size) {
    static const char* kWords[] = {"monster", "quest", "skill", "level", "item", "map",
                                   "npc",     "drop",  "=",     "1",     "42",   "\n"};
    std::string text;
    // Each pass adds at least two characters, so the loop ends; the last word may overshoot and is
    // cut to the exact size.
    while (text.size() < size)
        text += std::string(kWords[g_random() % 12]) + " ";
    return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

// Edits a few places, as a new build of the same file does.
Bytes Edited(Bytes bytes) {
    // Up to eight bytes change, since an offset drawn twice flips back. The empty test keeps the
    // modulo from dividing by zero.
    for (int k = 0; k < 8 && !bytes.empty(); ++k)
        bytes[g_random() % bytes.size()] ^= 0x5A;
    // The insertion shifts the second half: 600000 bytes become 600064, with everything from
    // offset 300000 moved by 64.
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), 64, 'x');
    return bytes;
}

void Write(const fs::path& root, const Tree& tree) {
    for (const auto& [name, content] : tree) {
        fs::create_directories((root / name).parent_path());
        orv::WriteHostFile((root / name).string(), content);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_demo_client DIR\n");
        return 2;
    }
    const fs::path root = argv[1];
    Tree before, after;
    before["Orvanta.exe"] = RandomBytes(600000);
    after["Orvanta.exe"] = Edited(before["Orvanta.exe"]);
    before["bin/launcher.dll"] = RandomBytes(80000);
    after["bin/launcher.dll"] = before["bin/launcher.dll"];
    const char* folders[] = {"script/quest", "script/npc", "ui/skin",  "ui/字体",
                             "sound/bgm",    "地图/主城",  "地图/荒原"};
    // The counter runs on across folders. As 45 is not a multiple of 10, the second folder starts
    // at case 5, so the mix of changes differs between folders. Of 315 files, 32 each are patched,
    // rewritten and removed, and 219 are kept.
    int counter = 0;
    for (const char* folder : folders) {
        for (int i = 0; i < 45; ++i, ++counter) {
            const std::string name =
                std::string(folder) + "/" + (i % 7 == 0 ? "资源" : "file") + std::to_string(i) + ".txt";
            before[name] = TextBytes(200 + g_random() % 5000);
            switch (counter % 10) {
                case 0:
                    after[name] = Edited(before[name]);
                    break;  // patched
                case 1:
                    after[name] = TextBytes(300 + g_random() % 3000);
                    break;  // rewritten
                case 2:
                    break;  // removed
                default:
                    after[name] = before[name];
                    break;  // kept
            }
        }
        for (int i = 0; i < 5; ++i)
            after[std::string(folder) + "/新增" + std::to_string(i) + ".txt"] = TextBytes(500);
    }
    std::vector<std::pair<std::string, Bytes>> oldData, newData;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "tga\\ui\\icon" + std::to_string(i) + ".tga";
        Bytes content = RandomBytes(1000 + g_random() % 20000);
        oldData.push_back({name, content});
        // The member is already in oldData, so skipping here removes it from the new archive only.
        // Ten of the 60 are dropped and ten edited; with the five added below, the new archive
        // holds 55.
        if (i % 6 == 1) continue;                   // dropped
        if (i % 6 == 2) content = Edited(content);  // patched
        newData.push_back({name, content});
    }
    for (int i = 0; i < 5; ++i)
        newData.push_back(
            {orv::Gbk("tga\\新图标") + std::to_string(i) + ".tga", RandomBytes(4000)});  // names are GBK
    // Archives become Dat entries only when their new form is what a rebuild writes, hence this
    // encoder.
    before[orv::kDataArchive] = orv::EncodeRebuiltArchive(oldData);
    after[orv::kDataArchive] = orv::EncodeRebuiltArchive(newData);
    std::vector<std::pair<std::string, Bytes>> objects;
    for (int i = 0; i < 20; ++i)
        objects.push_back({"model\\m" + std::to_string(i) + ".obj", TextBytes(3000)});
    before[orv::kObjArchive] = orv::EncodeRebuiltArchive(objects);
    // The edit must follow the encoding of the old archive, or both versions would hold the same
    // m3.obj.
    objects[3].second = Edited(objects[3].second);
    after[orv::kObjArchive] = orv::EncodeRebuiltArchive(objects);
    // Written without a line break, because CheckClientTree refuses a version text that holds one.
    before["config/current_version.ini"] = {'1', '.', '0', '.', '1'};
    after["config/current_version.ini"] = {'1', '.', '0', '.', '2'};

    // Write only adds or replaces files, so leftovers of an earlier run would otherwise stay in
    // the trees. Other contents of DIR are untouched.
    fs::remove_all(root / "1.0.1");
    fs::remove_all(root / "1.0.2");
    Write(root / "1.0.1", before);
    Write(root / "1.0.2", after);
    std::printf("sample client: %zu files at 1.0.1, %zu at 1.0.2, in %s\n", before.size(), after.size(),
                root.c_str());
    return 0;
}
