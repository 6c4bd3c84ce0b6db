#pragma once
// The whole class library, for the program's sources.
//
// Threads: the class library runs on the main thread; each header says so.

#include "platform/afx/AfxRes.h"
#include "platform/afx/CCmdTarget.h"
#include "platform/afx/CDataExchange.h"
#include "platform/afx/CDialog.h"
#include "platform/afx/CMenu.h"
#include "platform/afx/CString.h"
#include "platform/afx/CWinApp.h"
#include "platform/afx/CWnd.h"
#include "platform/afx/MessageMap.h"
#include "platform/win/DialogTemplate.h"
#include "platform/win/Focus.h"
#include "platform/win/Gdi.h"
#include "platform/win/Icon.h"
#include "platform/win/Menu.h"
#include "platform/win/MessageBox.h"
#include "platform/win/MessageLoop.h"
#include "platform/win/Paint.h"
#include "platform/win/Resources.h"
#include "platform/win/WindowState.h"
#include "platform/win/WindowText.h"
