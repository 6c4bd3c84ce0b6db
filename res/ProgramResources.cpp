/*
 * Builds the table of dialog templates, icon and strings that the window layer finds by number.
 * RegisterProgramResources hands over the address of a function-local static, which
 * ProgramResources fills on its first call, with the icon converted by MainFrameIconImage on the
 * way.
 */
#include "res/ProgramResources.h"

#include "res/DialogTemplates.h"
#include "res/MainIcon.h"
#include "res/Resource.h"

namespace velunor {

win::IconImage MainFrameIconImage() {
    win::IconImage image;
    image.width = MAINFRAME_SIZE;
    image.height = MAINFRAME_SIZE;
    image.pixels.reserve(static_cast<std::size_t>(MAINFRAME_SIZE * MAINFRAME_SIZE));
    for (int y = 0; y < MAINFRAME_SIZE; ++y) {
        for (int x = 0; x < MAINFRAME_SIZE; ++x) {
            // Pixels go in row by row, so (x, y) lands at y * MAINFRAME_SIZE + x. A negative index
            // means transparent and must be caught before it is used as a palette subscript.
            const int index = MainIconIndex(x, y);
            image.pixels.push_back(
                index < 0 ? 0u : 0xFF000000u | MAINFRAME_PALETTE[static_cast<std::size_t>(index)]);
        }
    }
    return image;
}

const win::ResourceTable& ProgramResources() {
    static const win::ResourceTable table = [] {
        win::ResourceTable t;
        t.dialogs.emplace(IDD_ABOUTBOX, AboutBoxTemplate());
        t.dialogs.emplace(IDD_MAIN, MainTemplate());
        t.dialogs.emplace(IDD_PORT, PortTemplate());
        t.icons.emplace(IDR_MAINFRAME, MainFrameIconImage());
        // The IDS_ constants are win::UINT; the cast gives them the int type of the IDD_ and IDR_
        // keys.
        t.strings.emplace(static_cast<int>(IDS_ABOUTBOX), "Velunor のﾊﾞｰｼﾞｮﾝ情報(&A)...");
        t.strings.emplace(static_cast<int>(IDS_NOTICE_NO_CAMERA), "カメラが見つかりません");
        t.strings.emplace(static_cast<int>(IDS_NOTICE_CAMERA_IN_USE),
                          "カメラは他のプログラムが使用中です");
        t.strings.emplace(static_cast<int>(IDS_NOTICE_CAMERA_FAILED), "カメラを開始できません");
        t.strings.emplace(static_cast<int>(IDS_NOTICE_PORT), "ポート %u を\n開けません");
        t.strings.emplace(static_cast<int>(IDS_NOTICE_OUT_OF_MEMORY), "メモリが足りません");
        t.strings.emplace(static_cast<int>(IDS_NOTICE_CAMERA_TOO_SMALL),
                          "カメラの映像が\n小さすぎます\n(320×240 未満)");
        t.strings.emplace(static_cast<int>(IDS_NOTICE_CAMERA_LOST),
                          "カメラが切断されました\n再接続を待っています");
        return t;
    }();
    return table;
}

void RegisterProgramResources() {
    // Passing a pointer is sound because the static table outlives its first caller.
    win::RegisterResources(&ProgramResources());
}

}  // namespace velunor
