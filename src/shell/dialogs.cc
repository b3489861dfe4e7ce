/*
 * Shows message boxes with QMessageBox. Until an owner window is visible, each box runs modally
 * and returns once dismissed. After that, boxes wait in a queue and only one is open at a time: a
 * window-modal child of the owner. Each box opens when the one before it finishes.
 */
#include "shell/dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace gateway {
namespace {

QMessageBox::Icon IconOf(DialogKind kind) {
  switch (kind) {
    case DialogKind::kWarning:
      return QMessageBox::Warning;
    case DialogKind::kInformation:
      return QMessageBox::Information;
    case DialogKind::kError:
      return QMessageBox::Critical;
    case DialogKind::kPlain:
      break;
  }
  // kPlain, and any value outside the four cases, gets no icon.
  return QMessageBox::NoIcon;
}

}  // namespace

void QtDialogs::Show(DialogKind kind, const QString& caption, const QString& text) {
  if (owner_ == nullptr || !owner_->isVisible()) {
    // Before the window first shows (the start-up's own messages) a box stands on its own.
    QMessageBox box(IconOf(kind), caption, text, QMessageBox::Ok);
    box.exec();
    return;
  }
  waiting_.push_back({kind, caption, text});
  // A box already on screen means this one waits; its finished handler will open it.
  if (showing_ == nullptr) ShowNext();
}

void QtDialogs::ShowNext() {
  if (waiting_.empty() || owner_ == nullptr) return;
  const Waiting next = waiting_.front();
  waiting_.pop_front();
  auto* box = new QMessageBox(IconOf(next.kind), next.caption, next.text, QMessageBox::Ok, owner_);
  // The box deletes itself when it closes; showing_ is a QPointer, so it would not be left
  // dangling if the box went away by some other route.
  box->setAttribute(Qt::WA_DeleteOnClose);
  showing_ = box;
  QObject::connect(box, &QMessageBox::finished, box, [this] {
    showing_ = nullptr;
    ShowNext();
  });
  box->open();
}

void QtDialogs::QuestionBeep() { QApplication::beep(); }

void QtDialogs::OpenSerialDeviceFolder() {
  QDesktopServices::openUrl(QUrl::fromLocalFile(SerialDeviceFolder()));
}

QString SerialDeviceFolder() {
  const QString by_id = QStringLiteral("/dev/serial/by-id");
  // With no by-id folder, the desktop is pointed at /dev instead.
  return QFileInfo(by_id).isDir() ? by_id : QStringLiteral("/dev");
}

}  // namespace gateway
