// The program's built-in pictures as XPM data: the 32 by 32 application icon and the splash
// pictures of the standard (640 by 480) and Pellan (625 by 430) editions.
#pragma once

const char* const* VistrelIconXpm();
const char* const* StandardSplashXpm();
const char* const* PellanSplashXpm();
