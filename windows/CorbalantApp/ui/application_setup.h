// What the program and its window tests set on the application before the first window: the
// font, the style sheet and Qt's own texts in Chinese.
#pragma once

class QApplication;

namespace CorbalantApp {

// Qt draws some texts itself (file pickers, standard buttons, context menus). They follow the
// program's language, Simplified Chinese, whatever the system's locale; without Qt's translation
// files installed they stay in English.
void PrepareApplication(QApplication& app);

}  // namespace CorbalantApp
