#include "ui/recovery_phrase_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "kx.h"
#include "logic/texts.h"

namespace CorbalantApp {

namespace {

constexpr int kWords = 24;
constexpr int kColumns = 4;

// Takes the text out of a widget and overwrites it. Qt shares string buffers: once the widget has
// let go of its copy, ours is the last one and is overwritten in place, not copied first.
template <class W>
void ForgetText(W* widget) {
  QString text = widget->text();
  widget->clear();
  if (!text.isEmpty() && !text.isDetached()) return;  // someone else still holds it
  if (!text.isEmpty()) kx_secure_zero(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
}

}  // namespace

RecoveryPhraseDialog::RecoveryPhraseDialog(QWidget* parent)
    : DialogFrame("RecoveryPhraseDialog", texts::kRecoveryPhraseTitle, parent) {
  setMinimumWidth(600);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  for (int i = 0; i < kWords; ++i) {
    auto* number = new QLabel(QString::number(i + 1));
    number->setProperty("role", "muted");
    number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* word = new QLabel;
    word->setObjectName("RecoveryWord");
    word->setProperty("role", "phraseWord");
    // Column by column, so the numbers run downwards as on a sheet of paper.
    const int row = i % (kWords / kColumns), column = i / (kWords / kColumns);
    grid->addWidget(number, row, column * 2);
    grid->addWidget(word, row, column * 2 + 1);
    words_.push_back(word);
  }
  for (int column = 0; column < kColumns; ++column) grid->setColumnStretch(column * 2 + 1, 1);
  auto* card = new QWidget;
  card->setProperty("role", "card");
  card->setAttribute(Qt::WA_StyledBackground);
  card->setLayout(grid);
  grid->setContentsMargins(16, 14, 16, 14);
  Body()->addWidget(card);

  auto* hint = new QLabel(QString::fromUtf8(texts::kRecoveryPhraseCopyHint));
  hint->setProperty("role", "muted");
  Body()->addWidget(hint);
  line_ = new QLineEdit;
  line_->setObjectName("RecoveryPhraseText");
  line_->setReadOnly(true);
  Body()->addWidget(line_);
  connect(AddButton(texts::kClose, true), &QPushButton::clicked, this, &QDialog::accept);
}

void RecoveryPhraseDialog::Show(const std::string& phrase) {
  QString whole = QString::fromStdString(phrase);
  const QStringList words = whole.split(' ', Qt::SkipEmptyParts);
  kx_secure_zero(whole.data(), static_cast<size_t>(whole.size()) * sizeof(QChar));  // the words are copies
  for (size_t i = 0; i < words_.size(); ++i) words_[i]->setText(i < static_cast<size_t>(words.size()) ? words[i] : QString());
  line_->setText(words.join(' '));
  line_->setCursorPosition(0);
}

void RecoveryPhraseDialog::Forget() {
  for (QLabel* word : words_) ForgetText(word);
  ForgetText(line_);
}

}  // namespace CorbalantApp
