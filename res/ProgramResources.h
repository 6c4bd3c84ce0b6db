#pragma once
// The program's resource table: the three dialog templates, the icon
// IDR_MAINFRAME and the string IDS_ABOUTBOX. Registered once at start-up,
// before the first window, by RegisterProgramResources().

#include "platform/win/Icon.h"
#include "platform/win/Resources.h"

namespace velunor {

// The program icon as 32-bit pixels: the 16-colour picture of MainIcon.h
// with its mask as alpha (0 transparent, 255 opaque).
win::IconImage MainFrameIconImage();

// The table, built on first use and kept for the process's whole life.
const win::ResourceTable& ProgramResources();

// Makes the table the program's resources (win::RegisterResources). Safe to
// call more than once.
void RegisterProgramResources();

}  // namespace velunor
