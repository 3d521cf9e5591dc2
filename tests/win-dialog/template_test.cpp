// The dialog template in both languages: read back from the module's resources byte by byte, and
// as the dialog manager builds it into windows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "vdub/resources/resource.h"

namespace velmo {
namespace test {
namespace {

// The predefined control classes as template ordinals: 0x80 Button, 0x81 Edit, 0x82 Static;
// ClassName turns them back into the names the live windows report.
constexpr WORD kButton = 0x80, kEdit = 0x81, kStatic = 0x82;
// Each mask is the whole style a control of that kind must carry in the template. kRadio has no
// WS_TABSTOP, and CheckLiveDialog leaves that bit out when it compares live radio buttons.
constexpr DWORD kCheck = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD kRadio = WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON;
constexpr DWORD kEditStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL;
constexpr DWORD kPush = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kLabel = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
constexpr DWORD kGroupBox = WS_CHILD | WS_VISIBLE | BS_GROUPBOX;

// One expected control, with position and size in dialog units. Id 0xffff marks the group boxes
// and labels, which have no id of their own.
struct Control {
    WORD id;
    WORD cls;
    const char* text;
    short x, y, cx, cy;
    DWORD style;
};

// In template order, which is the tab order.
const Control kControls[24] = {
    {0xffff, kButton, "Motion Processing", 7, 7, 164, 204, kGroupBox},
    {1000, kButton, "&Show motion areas only", 18, 74, 144, 10, kCheck},
    {1001, kButton, "&Blend instead of interpolate in motion areas", 18, 87, 151, 10, kCheck},
    {1002, kEdit, "", 85, 129, 27, 14, kEditStyle},
    {0xffff, kStatic, "Motion threshold", 16, 131, 65, 8, kLabel},
    {0xffff, kButton, "Advanced Processing", 178, 7, 125, 79, kGroupBox},
    {1005, kButton, "Phase shift", 187, 35, 113, 14, kCheck},
    {1, kButton, "OK", 252, 101, 50, 14, kPush},
    {9, kButton, "Help", 252, 121, 50, 14, kPush},
    {2, kButton, "Cancel", 252, 142, 50, 14, kPush},
    {1006, kButton, "Field swap before phase shift", 187, 21, 113, 14, kCheck},
    {1007, kButton, "Field swap after phase shift", 187, 50, 112, 14, kCheck},
    {1003, kButton, "&Motion map denoising", 18, 113, 151, 10, kCheck},
    {0xffff, kStatic, "Suggested for nomal mode: 15-35", 16, 146, 152, 10, kLabel},
    {0xffff, kStatic, "Suggested for motion map denoising: 10-20", 16, 155, 152, 11, kLabel},
    {0xffff, kStatic, "Motion map denoising strongly recommended for field-only differencing.", 16, 165, 150, 20,
     kLabel},
    {1010, kButton, "F&rame-only differencing", 18, 20, 150, 12, kRadio},
    {1011, kButton, "F&ield-only differencing", 18, 32, 150, 12, kRadio},
    {1012, kButton, "&Frame-and-field differencing", 18, 44, 151, 12, kRadio},
    {1004, kButton, "&Compare color channels (instead of luma)", 18, 60, 151, 10, kCheck},
    {1008, kButton, "Disable motion processing", 187, 65, 112, 14, kCheck},
    {1009, kEdit, "", 103, 189, 30, 14, kEditStyle},
    {0xffff, kStatic, "Scene change threshold", 16, 191, 80, 8, kLabel},
    {1013, kButton, "&Use cubic for interpolation", 18, 100, 151, 10, kCheck},
};

const wchar_t kEnglishCaption[] = L"filter: Velmo deinterlace";
const wchar_t kRussianCaption[] = L"\x0444\x0438\x043b\x044c\x0442\x0440: Velmo deinterlace";  // фильтр

// What differs between the two language templates: the caption and the width in dialog units.
// Everything else is checked against the one kControls table.
struct Language {
    const char* what;
    LANGID id;
    const wchar_t* caption;
    short width;
};
const Language kEnglish = {"English", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), kEnglishCaption, 312};
const Language kRussian = {"Russian", MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), kRussianCaption, 321};

// A classic dialog template as stored in the resources.
struct ParsedControl {
    DWORD style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    WORD id = 0;
    // The expected style of all 24 controls is the style of a single template item.
    WORD cls = 0;           // ordinal; 0 when the class is given by name
    std::wstring className;
    std::wstring text;
    // The WORD of creation-data size that ends each item. The parser reads no creation data, so it
    // relies on this being 0, as the test requires.
    WORD extra = 0;
};
struct ParsedTemplate {
    DWORD style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    // These record only whether the template names a menu or a window class, not which one.
    bool menu = false, ownClass = false;
    std::wstring caption;
    WORD pointSize = 0;
    std::wstring font;
    std::vector<ParsedControl> controls;
    // Empty on success. Otherwise it holds the reason, and the other fields may be partly filled.
    std::string error;
};

// A cursor over the resource bytes. After the first read past the end, ok_ stays false and every
// later Get returns a zero-valued T, so a loop that tests ok() stops and its fields come out as
// zeros.
class Reader {
public:
    Reader(const BYTE* data, size_t size) : p_(data), start_(data), end_(data + size) {}
    bool ok() const { return ok_; }
    template <class T>
    T Get() {
        T v{};
        if (p_ + sizeof(T) > end_) {
            ok_ = false;
            return v;
        }
        // memcpy rather than a cast, because resource data need not be aligned for T.
        std::memcpy(&v, p_, sizeof(T));
        p_ += sizeof(T);
        return v;
    }
    // Reads UTF-16 units up to the terminating zero. If the data ends first, the characters read
    // so far are returned and ok() turns false.
    std::wstring String() {
        std::wstring s;
        for (WORD c = Get<WORD>(); ok_ && c != 0; c = Get<WORD>()) s += static_cast<wchar_t>(c);
        return s;
    }
    // A name or an ordinal: 0 none, 0xffff then an ordinal, else a string.
    void NameOrOrdinal(WORD& ordinal, std::wstring& name, bool& present) {
        const WORD first = Get<WORD>();
        present = first != 0;
        if (first == 0xffff) {
            ordinal = Get<WORD>();
        } else if (first != 0) {
            // The first WORD is already the first character, so it goes in front. For example, for
            // the name "AB" the WORD 'A' was read as first, and String then adds "B".
            name = static_cast<wchar_t>(first) + String();
        }
    }
    // Alignment is counted from the start of the resource, not from the address, so an item starts
    // at a multiple of 4 bytes into the data.
    void AlignDword() {
        while ((p_ - start_) % 4 != 0) ++p_;
    }

private:
    const BYTE* p_;
    const BYTE* start_;
    const BYTE* end_;
    bool ok_ = true;
};

// Parses the classic DLGTEMPLATE layout: the header, the menu and class fields, the caption, the
// font when DS_SETFONT is set, then count DWORD-aligned items.
ParsedTemplate ReadTemplate(HMODULE module, LANGID language) {
    ParsedTemplate t;
    HRSRC found = FindResourceExA(module, MAKEINTRESOURCEA(5) /* RT_DIALOG */, MAKEINTRESOURCEA(IDD_SETTINGS), language);
    if (found == nullptr) {
        t.error = "no template 101 in language " + std::to_string(language);
        return t;
    }
    // The resource bytes belong to the loaded module and stay valid while it is loaded.
    const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    Reader r(data, SizeofResource(module, found));
    t.style = r.Get<DWORD>();
    t.exStyle = r.Get<DWORD>();
    const WORD count = r.Get<WORD>();
    t.x = r.Get<short>();
    t.y = r.Get<short>();
    t.cx = r.Get<short>();
    t.cy = r.Get<short>();
    // Scratch space: the menu and class values themselves are thrown away, and only whether each
    // is present is kept.
    WORD ordinal = 0;
    std::wstring name;
    r.NameOrOrdinal(ordinal, name, t.menu);
    r.NameOrOrdinal(ordinal, name, t.ownClass);
    t.caption = r.String();
    // Point size and face name follow the caption only under DS_SETFONT. Reading them in any case
    // would take the first control's bytes as a font.
    if (t.style & DS_SETFONT) {
        t.pointSize = r.Get<WORD>();
        t.font = r.String();
    }
    for (WORD i = 0; i < count && r.ok(); ++i) {
        r.AlignDword();
        ParsedControl c;
        c.style = r.Get<DWORD>();
        c.exStyle = r.Get<DWORD>();
        c.x = r.Get<short>();
        c.y = r.Get<short>();
        c.cx = r.Get<short>();
        c.cy = r.Get<short>();
        c.id = r.Get<WORD>();
        bool present = false;
        // The class comes back either as an ordinal in cls or as a name in className. The presence
        // flag is reused and ignored.
        r.NameOrOrdinal(c.cls, c.className, present);
        WORD textOrdinal = 0;
        // A title given as an ordinal is dropped; only a string title reaches c.text.
        r.NameOrOrdinal(textOrdinal, c.text, present);
        c.extra = r.Get<WORD>();
        t.controls.push_back(c);
    }
    // One check covers an overrun anywhere, the header included, since a failed Get leaves ok()
    // false for good.
    if (!r.ok()) t.error = "template data ends early";
    return t;
}

// Widens byte by byte, which is right only for ASCII text. Every text in kControls is ASCII.
std::wstring Wide(const char* text) { return std::wstring(text, text + std::strlen(text)); }

// Both languages are checked against the same 24 controls: only the caption and the width may
// differ.
TEST(DialogTemplate, BothLanguagesAsDesigned) {
    LoadedModule& module = Module();
    ASSERT_TRUE(module.error.empty()) << module.error;
    for (const Language& lang : {kEnglish, kRussian}) {
        SCOPED_TRACE(lang.what);
        const ParsedTemplate t = ReadTemplate(module.handle, lang.id);
        ASSERT_TRUE(t.error.empty()) << t.error;
        EXPECT_EQ(t.style, DWORD(DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_SETFONT));
        EXPECT_EQ(t.exStyle, 0u);
        EXPECT_EQ(t.x, 0);
        EXPECT_EQ(t.y, 0);
        EXPECT_EQ(t.cx, lang.width);
        EXPECT_EQ(t.cy, 218);
        EXPECT_FALSE(t.menu);
        EXPECT_FALSE(t.ownClass);
        EXPECT_EQ(t.caption, lang.caption);
        EXPECT_EQ(t.pointSize, 8);
        EXPECT_EQ(t.font, L"MS Sans Serif");
        ASSERT_EQ(t.controls.size(), 24u);
        // Index i is template order, which is also the tab order.
        for (size_t i = 0; i < 24; ++i) {
            const Control& want = kControls[i];
            const ParsedControl& got = t.controls[i];
            SCOPED_TRACE("control " + std::to_string(i + 1) + " \"" + want.text + "\"");
            EXPECT_EQ(got.id, want.id);
            EXPECT_EQ(got.cls, want.cls);
            EXPECT_TRUE(got.className.empty());
            EXPECT_EQ(got.text, Wide(want.text));
            EXPECT_EQ(got.x, want.x);
            EXPECT_EQ(got.y, want.y);
            EXPECT_EQ(got.cx, want.cx);
            EXPECT_EQ(got.cy, want.cy);
            EXPECT_EQ(got.style, want.style) << std::hex << got.style << " against " << want.style;
            EXPECT_EQ(got.exStyle, 0u);
            EXPECT_EQ(got.extra, 0u);
        }
    }
}

// Appends each language the enumeration reports and returns TRUE so that enumeration goes on.
BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param) {
    reinterpret_cast<std::vector<LANGID>*>(param)->push_back(language);
    return TRUE;
}

// No other language, so that the lookup falls back to a template of ours and not a stray one.
TEST(DialogTemplate, OnlyTheTwoLanguages) {
    LoadedModule& module = Module();
    ASSERT_TRUE(module.error.empty()) << module.error;
    std::vector<LANGID> languages;
    EnumResourceLanguagesA(module.handle, MAKEINTRESOURCEA(5), MAKEINTRESOURCEA(IDD_SETTINGS), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    // 1033 and 1049 are the LANGIDs of kEnglish and kRussian, expected in the order the
    // enumeration reports them.
    EXPECT_EQ(languages, (std::vector<LANGID>{1033, 1049}));
}

struct LiveControl {
    int id;
    std::string cls;
    std::string text;
    DWORD style;
    // Turned from screen coordinates into the dialog's client coordinates by MapWindowPoints in
    // Inspect.
    RECT rect;  // in the dialog's client coordinates
};
struct LiveDialog {
    std::wstring caption;
    DWORD style = 0;
    RECT client{};
    // The template's size turned into pixels by MapDialogRect in the live dialog's font, to
    // compare with the client rectangle.
    RECT expectedClient{};
    std::vector<LiveControl> controls;
    std::vector<RECT> expectedRects;
    HWND owner = nullptr;
};

// Walks the child windows from GW_CHILD through GW_HWNDNEXT. The dialog manager creates them in
// template order, so entry i lines up with kControls[i].
LiveDialog Inspect(HWND dialog) {
    LiveDialog d;
    d.caption = WindowTextW(dialog);
    d.style = static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE));
    GetClientRect(dialog, &d.client);
    d.owner = GetWindow(dialog, GW_OWNER);
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        LiveControl c;
        c.id = GetDlgCtrlID(child);
        // Longer class names or texts are cut at 255 characters. The longest text in kControls is
        // far shorter.
        char text[256] = {};
        GetClassNameA(child, text, sizeof(text));
        c.cls = text;
        GetWindowTextA(child, text, sizeof(text));
        c.text = text;
        c.style = static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE));
        GetWindowRect(child, &c.rect);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&c.rect), 2);
        d.controls.push_back(c);
    }
    for (const Control& c : kControls) {
        // The dialog manager converts position and size separately.
        RECT r = {c.x, c.y, c.cx, c.cy};
        MapDialogRect(dialog, &r);
        d.expectedRects.push_back({r.left, r.top, r.left + r.right, r.top + r.bottom});
    }
    return d;
}

// Any ordinal other than Button or Edit gives "Static". Only three ordinals occur in kControls.
const char* ClassName(WORD ordinal) { return ordinal == kButton ? "Button" : ordinal == kEdit ? "Edit" : "Static"; }

// Shows the dialog in the given UI language and records everything inside the callback, while the
// dialog still exists. Only then does it cancel and compare.
void CheckLiveDialog(const Language& lang) {
    UseUiLanguage(lang.id);
    // The thresholds 35 and 20 differ from the defaults of 15 and 100, so the edit texts checked
    // at the end show that the dialog reads this record.
    DeinterlaceInstance record = RecordWith({0, 1, 35, 20, 0, 1, 0, 0, 1, 1, 0, 0});
    LiveDialog d;
    DialogRun run = RunDialog(record, [&](HWND dialog) {
        d = Inspect(dialog);
        RECT r = {0, 0, lang.width, 218};
        MapDialogRect(dialog, &r);
        d.expectedClient = r;
        // Cancel ends the modal loop, so RunDialog returns once the inspection is done.
        PostCommand(dialog, IDC_CANCEL);
    });
    // The language goes back to English before the first ASSERT, so a failed check cannot leave
    // Russian set for later tests.
    UseUiLanguage(kEnglish.id);
    ASSERT_TRUE(run.dialogFound) << Module().error;
    EXPECT_EQ(d.caption, lang.caption);
    const DWORD frame = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    EXPECT_EQ(d.style & frame, frame) << std::hex << d.style;
    EXPECT_EQ(d.style & WS_CHILD, 0u);
    // A non-null owner shows that the dialog is owned by another window rather than standing
    // alone.
    EXPECT_NE(d.owner, nullptr);
    EXPECT_EQ(d.client.right - d.client.left, d.expectedClient.right - d.expectedClient.left);
    EXPECT_EQ(d.client.bottom - d.client.top, d.expectedClient.bottom - d.expectedClient.top);
    ASSERT_EQ(d.controls.size(), 24u);
    for (size_t i = 0; i < 24; ++i) {
        const Control& want = kControls[i];
        const LiveControl& got = d.controls[i];
        SCOPED_TRACE(std::string("control ") + std::to_string(i + 1) + " \"" + want.text + "\"");
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.cls, ClassName(want.cls));
        // The live text of an edit field is the record's value, not the empty template text.
        // Indexes 3 and 21 are checked below.
        if (want.cls != kEdit) {
            EXPECT_EQ(got.text, want.text);
        }
        // An edit control may trade its border for a client edge, and a radio button takes the
        // tab stop while it is checked: compare the rest.
        const DWORD mask = want.cls == kEdit              ? ~DWORD(WS_BORDER)
                           : want.style == kRadio ? ~DWORD(WS_TABSTOP)
                                                          : ~DWORD(0);
        // Compares the high word and the low byte of the style only, leaving bits 8 to 15 out of
        // the comparison.
        EXPECT_EQ(got.style & mask & 0xffff00ffu, want.style & mask & 0xffff00ffu)
            << std::hex << got.style << " against " << want.style;
        EXPECT_EQ(got.rect.left, d.expectedRects[i].left);
        EXPECT_EQ(got.rect.top, d.expectedRects[i].top);
        EXPECT_EQ(got.rect.right, d.expectedRects[i].right);
        EXPECT_EQ(got.rect.bottom, d.expectedRects[i].bottom);
    }
    // The edit fields show the record's thresholds.
    EXPECT_EQ(d.controls[3].text, "35");
    // Index 3 is the edit field 1002 (motion threshold) and index 21 the edit field 1009 (scene
    // change threshold).
    EXPECT_EQ(d.controls[21].text, "20");
}

TEST(DialogTemplate, EnglishDialogOnScreen) { CheckLiveDialog(kEnglish); }

// The Russian caption reaches the window through the dialog's ANSI creation, so it needs the
// Russian code page of a Russian system: under Wine that is a Russian locale (LANG=ru_RU.UTF-8),
// which the second run of this program in the test list has.
TEST(DialogTemplate, RussianSystemShowsRussianDialog) {
    // 1251 is the Windows ANSI code page for Cyrillic.
    if (GetACP() != 1251) {
        // The Russian run of the test list asks for the check; elsewhere it is left out.
        if (GetEnvironmentVariableA("VELMO_RUSSIAN_RUN", nullptr, 0) != 0) FAIL() << "code page " << GetACP();
        GTEST_SKIP() << "needs the Russian code page (run with LANG=ru_RU.UTF-8)";
    }
    CheckLiveDialog(kRussian);
}

// The width differs between the languages, as seen on screen.
TEST(DialogTemplate, RussianTemplateIsWider) {
    LoadedModule& module = Module();
    ASSERT_TRUE(module.error.empty()) << module.error;
    // Client widths in pixels, English first, then Russian.
    long widths[2] = {};
    int n = 0;
    for (const Language& lang : {kEnglish, kRussian}) {
        UseUiLanguage(lang.id);
        DeinterlaceInstance record = RecordWith({0, 0, 15, 100, 0, 0, 0, 0, 0, 1, 0, 0});
        RECT client{};
        DialogRun run = RunDialog(record, [&](HWND dialog) {
            GetClientRect(dialog, &client);
            PostCommand(dialog, IDC_CANCEL);
        });
        ASSERT_TRUE(run.dialogFound);
        // GetClientRect always gives left 0, so right is the width.
        widths[n++] = client.right;
    }
    UseUiLanguage(kEnglish.id);
    // The templates are 312 and 321 dialog units wide, so the Russian client area must come out
    // wider in pixels too.
    EXPECT_GT(widths[1], widths[0]);
}

}  // namespace
}  // namespace test
}  // namespace velmo
