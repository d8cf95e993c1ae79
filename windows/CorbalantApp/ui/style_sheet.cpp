/*
 * Holds the program's single Qt style sheet as one raw string literal. Widgets pick their rules
 * either by object name (VaultList, FileList, StatusText and the two pane names) or by the dynamic
 * "role" property set with setProperty, plus a "mounted" property on the state label. Where two
 * rules match, the more specific selector wins, and at equal specificity the later one wins; that
 * is how the disabled text colour near the end overrides the window-wide QWidget colour. Property
 * selectors are matched when a widget is polished, so a widget whose role or mounted value changes
 * after it is shown keeps its old look until its style is re-polished.
 */
#include "ui/style_sheet.h"

namespace CorbalantApp {

// The qproperty-knobColor entry writes SwitchBox's knobColor through its Q_PROPERTY, so the knob
// takes its colour from here. The switch indicator's size of 34 by 18 gives the track rectangle
// the knob is painted in: 18 - 2 × 2.5 = 13 pixels across. The nested-QLabel rule for cards and
// notices outranks QLabel[role="summary"] by specificity. A summary label placed inside a card
// therefore loses its own white box and border but keeps its padding.
const char kStyleSheet[] = R"(
/* Combo boxes keep the platform style, which draws their arrow. */
QMainWindow, QDialog { background: #f4f6f9; }
QWidget { color: #1f2933; font-size: 10pt; }
QMenuBar { background: #ffffff; border-bottom: 1px solid #e1e5eb; padding: 2px 6px; }
QMenuBar::item { padding: 5px 10px; border-radius: 4px; }
QMenuBar::item:selected { background: #e8effc; }
QMenu { background: #ffffff; border: 1px solid #d5dbe3; padding: 4px; }
QMenu::item { padding: 6px 24px 6px 20px; border-radius: 4px; }
QMenu::item:selected { background: #e8effc; color: #1a4fb5; }
QMenu::item:disabled { color: #a0a9b4; }
QMenu::separator { height: 1px; background: #e6e9ee; margin: 4px 8px; }

#VaultListPane { background: #ffffff; border-right: 1px solid #e1e5eb; }
#DetailsPane { background: #f4f6f9; }
QSplitter::handle { background: #e1e5eb; width: 1px; }

QListWidget#VaultList { border: none; background: transparent; font-size: 11pt; outline: 0; }
QListWidget#VaultList::item { padding: 9px 10px; border-radius: 6px; margin: 1px 0; }
QListWidget#VaultList::item:hover { background: #f0f4fa; }
QListWidget#VaultList::item:selected { background: #dce7fb; color: #123a85; }

QLabel[role="paneHeading"] { font-size: 9pt; font-weight: bold; color: #6b7785; letter-spacing: 1px; }
QLabel[role="title"] { font-size: 19pt; font-weight: bold; color: #111a24; }
QLabel[role="cardHeading"] { font-size: 11pt; font-weight: bold; color: #243240; }
QLabel[role="dialogTitle"] { font-size: 13pt; font-weight: bold; color: #111a24; }
QLabel[role="state"] { font-size: 11pt; font-weight: bold; color: #1c6b3c; }
QLabel[role="state"][mounted="false"] { color: #5c6773; }
QLabel[role="muted"] { color: #5c6773; }
QLabel[role="path"] { color: #364452; font-family: monospace; }
QLabel[role="warning"] { color: #a85a00; font-weight: bold; }
QLabel[role="error"] { color: #c0392b; }

QWidget[role="card"] { background: #ffffff; border: 1px solid #e1e5eb; border-radius: 10px; }
QWidget[role="notice"] { background: #fff7e6; border: 1px solid #f3d29a; border-radius: 10px; }
QWidget[role="card"] QLabel, QWidget[role="notice"] QLabel { background: transparent; border: none; }

QPushButton {
  background: #ffffff; border: 1px solid #c9d1db; border-radius: 6px; padding: 6px 14px; min-height: 20px;
}
QPushButton:hover { background: #f2f5f9; border-color: #aab5c3; }
QPushButton:pressed { background: #e6ebf1; }
QPushButton:disabled { color: #a0a9b4; background: #f6f7f9; border-color: #e1e5eb; }
QPushButton[role="primary"] { background: #2463d6; color: #ffffff; border: 1px solid #1f56bb; font-weight: bold; }
QPushButton[role="primary"]:hover { background: #1f56bb; }
QPushButton[role="primary"]:disabled { background: #a9c0ea; border-color: #a9c0ea; color: #f3f6fb; }
QPushButton[role="danger"] { color: #b3261e; }
QPushButton[role="danger"]:hover { background: #fdf0ef; border-color: #e3a19b; }
QLabel[role="summary"] { background: #ffffff; border: 1px solid #e1e5eb; border-radius: 8px; padding: 10px 12px; }
QLabel[role="phraseWord"] { font-size: 11pt; font-weight: bold; color: #111a24; }

QLineEdit, QPlainTextEdit {
  background: #ffffff; border: 1px solid #c9d1db; border-radius: 6px; padding: 6px 8px;
  selection-background-color: #2463d6;
}
QLineEdit:focus, QPlainTextEdit:focus { border: 1px solid #2463d6; }
QLineEdit:disabled, QPlainTextEdit:disabled { background: #f6f7f9; border-color: #e1e5eb; }
/* The window-wide text colour would make a disabled box look like an enabled one. */
QLineEdit:disabled, QPlainTextEdit:disabled, QComboBox:disabled, QAbstractSpinBox:disabled, QCheckBox:disabled { color: #a0a9b4; }

QProgressBar { background: #e6eaf0; border: none; border-radius: 5px; height: 10px; max-height: 10px; }
QProgressBar::chunk { background: #2f9e6a; border-radius: 5px; }

QCheckBox[role="switch"] { spacing: 10px; font-weight: bold; qproperty-knobColor: #ffffff; }
QCheckBox[role="switch"]::indicator { width: 34px; height: 18px; border-radius: 9px; background: #c9d1db; }
QCheckBox[role="switch"]::indicator:checked { background: #2463d6; }

QTreeWidget#FileList { background: #ffffff; border: 1px solid #e1e5eb; border-radius: 6px; }
QTreeWidget#FileList::item { padding: 4px 2px; }
QHeaderView::section { background: #f6f7f9; border: none; border-bottom: 1px solid #e1e5eb; padding: 5px 6px; color: #5c6773; }

QStatusBar { background: #ffffff; border-top: 1px solid #e1e5eb; }
QStatusBar QLabel#StatusText { padding: 3px 8px; color: #364452; }
)";

}  // namespace CorbalantApp
