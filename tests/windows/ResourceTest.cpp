// The resources of the patcher stub as the window needs them, read from build-win/bin/patcher.exe
// under Wine: template 102 control by control in tab order, bitmap 130 and the sizes of icon 132.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "resources/win32/ResourceIds.h"

namespace orv {
namespace {

// The patcher stub beside this test program, loaded for its resources only.
class StubResources : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring stub = self;
        stub = stub.substr(0, stub.find_last_of(L'\\') + 1) + L"patcher.exe";
        module_ = LoadLibraryExW(stub.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module_, nullptr) << "cannot load patcher.exe beside the test";
    }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
    }

    // The bytes of one resource.
    std::vector<uint8_t> Resource(int id, LPCWSTR type) const {
        HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(id), type);
        if (found == nullptr) return {};
        const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module_, found)));
        return std::vector<uint8_t>(bytes, bytes + SizeofResource(module_, found));
    }

    HMODULE module_ = nullptr;
};

// Reads a dialog template (DLGTEMPLATEEX) field by field.
class TemplateReader {
  public:
    explicit TemplateReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    uint16_t Word() { return Take<uint16_t>(); }
    uint32_t Dword() { return Take<uint32_t>(); }
    int16_t Short() { return static_cast<int16_t>(Take<uint16_t>()); }
    uint8_t Byte() { return Take<uint8_t>(); }
    std::wstring String() {
        std::wstring text;
        for (wchar_t c; (c = static_cast<wchar_t>(Word())) != 0;) text += c;
        return text;
    }
    // A name or a number: a number comes as "#N".
    std::wstring NameOrOrdinal() {
        const uint16_t first = Word();
        if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
        std::wstring text;
        for (wchar_t c = static_cast<wchar_t>(first); c != 0; c = static_cast<wchar_t>(Word())) text += c;
        return text;
    }
    void AlignToDword() { offset_ = (offset_ + 3) & ~size_t{3}; }
    bool Overran() const { return overran_; }

  private:
    template <typename T>
    T Take() {
        T value{};
        if (offset_ + sizeof(T) > bytes_.size()) {
            overran_ = true;
            return value;
        }
        std::memcpy(&value, bytes_.data() + offset_, sizeof(T));
        offset_ += sizeof(T);
        return value;
    }

    const std::vector<uint8_t>& bytes_;
    size_t offset_ = 0;
    bool overran_ = false;
};

TEST_F(StubResources, DialogTemplateHoldsTheWindowAsLaidOut) {
    const std::vector<uint8_t> bytes = Resource(IDD_PATCHER, RT_DIALOG);
    ASSERT_FALSE(bytes.empty());
    TemplateReader in(bytes);
    ASSERT_EQ(in.Word(), 1);       // dlgVer
    ASSERT_EQ(in.Word(), 0xFFFF);  // an extended template
    in.Dword();                    // help id
    EXPECT_EQ(in.Dword(), static_cast<uint32_t>(WS_EX_APPWINDOW));
    EXPECT_EQ(in.Dword(), static_cast<uint32_t>(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION |
                                                WS_SYSMENU));
    const uint16_t count = in.Word();
    EXPECT_EQ(in.Short(), 0);
    EXPECT_EQ(in.Short(), 0);
    EXPECT_EQ(in.Short(), 401);
    EXPECT_EQ(in.Short(), 222);
    EXPECT_EQ(in.NameOrOrdinal(), L"");  // no menu
    EXPECT_EQ(in.NameOrOrdinal(), L"");  // the system's dialog class
    EXPECT_EQ(in.String(), L"更新");
    EXPECT_EQ(in.Word(), 8);  // points
    in.Word();                // weight
    in.Byte();                // italic
    in.Byte();                // character set
    EXPECT_EQ(in.String(), L"MS Shell Dlg");

    const DWORD child = WS_CHILD | WS_VISIBLE;
    const DWORD label = child | SS_LEFT | WS_GROUP;
    // In the order Tab goes through them, top to bottom and left to right, each field after its
    // label. The labels' texts are written out as UTF-16 code units, so that a slip in how the
    // resource compiler reads the script's UTF-8 cannot hide behind the same slip here.
    struct Control {
        uint32_t id;
        const wchar_t* kind;  // "#128" button, "#129" edit, "#130" static, or a class name
        const wchar_t* text;
        int16_t x, y, cx, cy;
        DWORD style;
    } expected[] = {
        // 更新信息(&I)：
        {IDC_INFORMATION_LABEL, L"#130", L"\x66F4\x65B0\x4FE1\x606F(&I)\xFF1A", 75, 7, 100, 8, label},
        {IDC_INFORMATION, L"#129", L"", 75, 18, 318, 135,
         child | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_AUTOHSCROLL},
        // 安装目录(&D)：
        {IDC_PATH_LABEL, L"#130", L"\x5B89\x88C5\x76EE\x5F55(&D)\xFF1A", 75, 157, 100, 8, label},
        {IDC_PATH, L"#129", L"", 75, 168, 256, 14, child | ES_LEFT | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
        {IDC_BROWSE, L"#128", L"浏览(&W)...", 339, 168, 54, 14, child | BS_PUSHBUTTON | WS_TABSTOP},
        // 进度：
        {IDC_PROGRESS_LABEL, L"#130", L"\x8FDB\x5EA6\xFF1A", 75, 186, 28, 9, label},
        {IDC_PROGRESS, L"msctls_progress32", L"", 105, 186, 288, 9, child | WS_BORDER},
        {IDC_INSTALL, L"#128", L"安装", 276, 204, 54, 14, child | BS_DEFPUSHBUTTON | WS_TABSTOP},
        {IDC_FINISH, L"#128", L"完成", 276, 204, 54, 14, child | BS_PUSHBUTTON | WS_TABSTOP},
        {IDCANCEL, L"#128", L"取消", 339, 204, 54, 14, child | BS_PUSHBUTTON | WS_TABSTOP},
    };
    ASSERT_EQ(count, std::size(expected));
    for (const Control& want : expected) {
        SCOPED_TRACE(want.id);
        in.AlignToDword();
        in.Dword();  // help id
        EXPECT_EQ(in.Dword(), 0u) << "extended style";
        EXPECT_EQ(in.Dword(), want.style);
        EXPECT_EQ(in.Short(), want.x);
        EXPECT_EQ(in.Short(), want.y);
        EXPECT_EQ(in.Short(), want.cx);
        EXPECT_EQ(in.Short(), want.cy);
        EXPECT_EQ(in.Dword(), want.id);
        EXPECT_EQ(_wcsicmp(in.NameOrOrdinal().c_str(), want.kind), 0) << "window class";  // names of any case
        EXPECT_EQ(in.NameOrOrdinal(), want.text);
        EXPECT_EQ(in.Word(), 0) << "no creation data";
    }
    EXPECT_FALSE(in.Overran());
}

TEST_F(StubResources, MarginBitmapIs98By303With24Bits) {
    const std::vector<uint8_t> bytes = Resource(IDB_MARGIN, RT_BITMAP);
    ASSERT_GE(bytes.size(), sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER header;
    std::memcpy(&header, bytes.data(), sizeof header);
    EXPECT_EQ(header.biWidth, 98);
    EXPECT_EQ(std::abs(header.biHeight), 303);
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
}

TEST_F(StubResources, IconComesInFiveSizes) {
    const std::vector<uint8_t> bytes = Resource(IDI_PATCHER, RT_GROUP_ICON);
    ASSERT_GE(bytes.size(), 6u);
    // GRPICONDIR: reserved, type, count; then 14-byte entries that begin with width and height.
    const size_t count = bytes[4] | bytes[5] << 8;
    ASSERT_EQ(bytes.size(), 6 + 14 * count);
    std::set<int> sizes;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* entry = bytes.data() + 6 + 14 * i;
        EXPECT_EQ(entry[0], entry[1]) << "square";
        sizes.insert(entry[0]);
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64}));
}

// The manifest (resource 1 of type 24) names every system from Windows 7 to Windows 10/11, so
// that none applies an older system's compatibility behaviour, takes paths past 260 characters,
// and still asks for administrator rights.
TEST_F(StubResources, TheManifestNamesTheSystemsItWasMadeForAndLongPaths) {
    const std::vector<uint8_t> bytes = Resource(1, MAKEINTRESOURCEW(24));
    const std::string manifest(bytes.begin(), bytes.end());
    ASSERT_FALSE(manifest.empty());
    for (const char* system :
         {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
          "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"") + system + "\"/>"), std::string::npos)
            << system;
    EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos);
    EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos);
}

}  // namespace
}  // namespace orv
