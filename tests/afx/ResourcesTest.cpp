/*
 * Registers a small resource table and checks that strings, icons and dialog templates are found
 * by id and reach the windows that use them. The dialog tests do their checks from inside DoModal:
 * a dialog class records what it sees in its members, ends itself, and the test compares the
 * members afterwards. Icon drawing is judged by reading surface pixels in the transparent and the
 * opaque half of one test icon.
 */
#include <gtest/gtest.h>

#include <QIcon>
#include <string>

#include "platform/win/Controls.h"
#include "platform/win/Gdi.h"
#include "tests/afx/AfxTestSupport.h"

using namespace afx;
using namespace win;
using afxtest::CTestDlg;
using afxtest::Soon;
using afxtest::WidgetOf;

namespace {

constexpr int IDT_DIALOG = 129;
constexpr int IDT_ICON = 128;
constexpr UINT IDT_STRING = 101;

// A 32 x 32 icon: opaque red with a transparent left half.
IconImage TestIcon() {
    IconImage image;
    image.width = 32;
    image.height = 32;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // The top byte is alpha: 0x00 is fully transparent and 0xFF opaque. Pixels are
            // appended row by row, so (x, y) is at index y * 32 + x.
            image.pixels.push_back(x < 16 ? 0x00000000u : 0xFFFF0000u);
        }
    }
    return image;
}

class Resources : public ::testing::Test {
protected:
    void SetUp() override {
        table_.dialogs[IDT_DIALOG] = afxtest::FieldTemplate();
        DialogTemplate about = afxtest::FieldTemplate();
        DialogItemTemplate icon = afxtest::Item(IDC_STATIC, WC_STATIC, 11, 17, 20, 20, SS_ICON, "");
        // The static has no text of its own; textResource names the icon it shows.
        icon.textResource = IDT_ICON;
        // Replaces the template's own items, so the icon is the dialog's one child and
        // children.at(0) finds it.
        about.items = {icon};
        table_.dialogs[IDT_DIALOG + 1] = about;
        table_.icons[IDT_ICON] = TestIcon();
        table_.strings[IDT_STRING] = "Velunor のﾊﾞｰｼﾞｮﾝ情報(&A)...";
        // An empty string that exists: loading it succeeds, whereas the unknown id 999 fails.
        table_.strings[IDT_STRING + 1] = "";
        RegisterResources(&table_);
    }
    // Withdraws the pointer before table_ is destroyed with the fixture.
    void TearDown() override { RegisterResources(nullptr); }

    ResourceTable table_;
};

TEST_F(Resources, StringsAndIconsByTheirIds) {
    CString text;
    EXPECT_TRUE(text.LoadString(IDT_STRING));
    EXPECT_EQ(text, "Velunor のﾊﾞｰｼﾞｮﾝ情報(&A)...");
    EXPECT_TRUE(text.LoadString(IDT_STRING + 1));
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_FALSE(text.LoadString(999));
    EXPECT_TRUE(text.IsEmpty());

    // The C-style form never cuts a character in half.
    char buffer[10];
    // Ten bytes leave room for nine and the terminator. "Velunor " takes eight, and the next
    // character needs more than the one byte left, so it is dropped whole.
    EXPECT_EQ(LoadString(AfxGetResourceHandle(), IDT_STRING, buffer, 10), 8);
    EXPECT_EQ(std::string(buffer), "Velunor ");

    CWinApp app;
    HICON icon = app.LoadIcon(IDT_ICON);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(app.LoadIcon(IDT_ICON), icon) << "a shared icon: one handle";
    EXPECT_EQ(app.LoadIcon(999), nullptr);
    EXPECT_EQ(GetIconImage(icon)->width, 32);
    EXPECT_EQ(GetSystemMetrics(SM_CXICON), 32);
    EXPECT_EQ(GetSystemMetrics(SM_CYICON), 32);
}

TEST_F(Resources, DialogByIdSetsBothWindowIconsFromTheOneImage) {
    CWinApp app;
    const HICON icon = app.LoadIcon(IDT_ICON);
    QList<QSize> sizes;
    struct CSetIconDlg : CDialog {
        using CDialog::CDialog;
        BOOL OnInitDialog() override {
            CDialog::OnInitDialog();
            SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
            SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
            // Runs later from the modal loop, when the dialog is up and both icons have been set.
            Soon([this] {
                big = GetIcon(TRUE);
                small = GetIcon(FALSE);
                *sizes = WidgetOf(m_hWnd).windowIcon().availableSizes();
                EndDialog(IDOK);
            });
            return TRUE;
        }
        // A local class cannot use the test's local variables, so the icon and the result list are
        // handed over through members before DoModal.
        HICON icon = nullptr;
        HICON big = nullptr, small = nullptr;
        QList<QSize>* sizes = nullptr;
    } dlg(static_cast<UINT>(IDT_DIALOG));
    dlg.icon = icon;
    dlg.sizes = &sizes;
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.big, icon);
    EXPECT_EQ(dlg.small, icon);
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    // The image is 32 x 32, so the 16 x 16 size has to be made from it by scaling.
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
}

// An SS_ICON static takes its icon's size and shows the icon in its
// surface, blended over the background.
TEST_F(Resources, IconStaticShowsItsIcon) {
    struct CAboutLike : CDialog {
        using CDialog::CDialog;
        BOOL OnInitDialog() override {
            CDialog::OnInitDialog();
            HWND control = FindWindowObject(m_hWnd)->children.at(0);
            win::GetClientRect(control, &client);
            const Surface& s = FindWindowObject(control)->surface;
            // x = 3 lies in the icon's transparent left half and x = 20 in its red right half,
            // which starts at 16.
            left = s.Pixel(3, 3);
            right = s.Pixel(20, 3);
            EndDialog(IDOK);
            return TRUE;
        }
        RECT client{};
        std::uint32_t left = 0, right = 0;
    } dlg(static_cast<UINT>(IDT_DIALOG + 1));
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.client.right, 32);
    EXPECT_EQ(dlg.client.bottom, 32);
    EXPECT_EQ(dlg.left, 0x00F0F0F0u) << "transparent: the background";
    EXPECT_EQ(dlg.right, 0x00FF0000u);
}

struct CPaintDlg : CDialog {
    using CDialog::CDialog;
    afx_msg void OnPaint() {
        // Until the window is minimised, painting is left to the base class and the dialog stays
        // open.
        if (!IsIconic()) {
            CDialog::OnPaint();
            return;
        }
        PAINTSTRUCT paint;
        HDC hdc = BeginPaint(m_hWnd, &paint);
        // The background has to be erased before the icon is drawn, or it would cover the icon.
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
        RECT rect;
        GetClientRect(&rect);
        // The + 1 rounds an odd remainder up: a client width of 37 gives (37 - 32 + 1) / 2 = 3,
        // and 36 gives 2.
        const int x = (rect.right - rect.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
        const int y = (rect.bottom - rect.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
        drawn = DrawIcon(hdc, x, y, icon) != FALSE;
        EndPaint(m_hWnd, &paint);
        // Offset 20 lies in the red half of the icon wherever the centring put it.
        centre = FindWindowObject(m_hWnd)->surface.Pixel(x + 20, y + 5);
        // Ends the modal loop from the paint itself, so DoModal returns once the icon has been
        // drawn.
        EndDialog(IDOK);
    }
    HICON icon = nullptr;
    bool drawn = false;
    std::uint32_t centre = 0;
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CPaintDlg, CDialog)
ON_WM_PAINT()
END_MESSAGE_MAP()

// A minimised window paints its icon centred with DrawIcon in a paint
// context, as a main window's OnPaint does.
TEST_F(Resources, DrawIconInAPaintContextWhileMinimised) {
    CWinApp app;
    const HICON icon = app.LoadIcon(IDT_ICON);
    CPaintDlg dlg(static_cast<UINT>(IDT_DIALOG));
    dlg.icon = icon;
    // Scheduled before DoModal but run from its loop. The dialog is captured by reference, so
    // m_hWnd is read when the window exists.
    Soon([&] { ShowWindow(dlg.m_hWnd, SW_MINIMIZE); });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(dlg.drawn);
    EXPECT_EQ(dlg.centre, 0x00FF0000u);
}

}  // namespace
