#include "app/shell.hpp"

#include <QFileInfo>
#include <QLibraryInfo>
#include <cstdio>

#include "app/box.hpp"

namespace {

// Characters, not UTF-16 units: a pair of surrogates is one character.
// Branch-free, so that the compiler can count many units a step: the text
// can be 64 MiB long, and this runs on the window's thread.
qsizetype CharacterCount(QStringView text) {
  const char16_t* units = text.utf16();
  qsizetype pairs = 0;
  for (qsizetype i = 1; i < text.size(); ++i) {
    pairs += QChar::isHighSurrogate(units[i - 1]) & QChar::isLowSurrogate(units[i]);
  }
  return text.size() - pairs;
}

// Where the first `characters` characters end, in UTF-16 units.
qsizetype UnitsOf(QStringView text, qsizetype characters) {
  qsizetype units = 0;
  for (; characters > 0 && units < text.size(); --characters) {
    const bool pair = text[units].isHighSurrogate() && units + 1 < text.size() && text[units + 1].isLowSurrogate();
    units += pair ? 2 : 1;
  }
  return units;
}

}  // namespace

QString ApplicationTitle(const QString& program_path) {
  const QString name = QFileInfo(program_path).fileName();
  return name.left(name.indexOf(u'.'));
}

QString BoxText(const QString& text) {
  // A box laid out around millions of characters takes minutes and gigabytes
  // to appear; no real reply comes near this length.
  if (text.size() <= kBoxCharacters) return text;  // never more characters than units
  const qsizetype characters = CharacterCount(text);
  if (characters <= kBoxCharacters) return text;
  return text.left(UnitsOf(text, kBoxCharacters)) + u'\n' +
         QStringLiteral("(texto cortado: %1 caracteres ao todo)").arg(characters);
}

void Shell::Information(const QString& text) {
  // No parent: exec() keeps the main window from taking input until the box
  // is closed; the box is placed on the main window's screen all the same.
  Box box(QMessageBox::NoIcon, title_, BoxText(text), {}, nullptr, main_window_);
  box.exec();
}

void Shell::Error(const QString& message, const QString& details) {
  // The texts come as the presenter made them: shown as they are.
  Box box(QMessageBox::Critical, title_, BoxText(message), details, main_window_, main_window_);
  box.setWindowModality(Qt::WindowModal);
  box.exec();
}

bool InstallQtTranslation(QTranslator& translator, const QString& folder) {
  // The exact file: QTranslator::load would fall back to "qtbase_pt" and then
  // to "qtbase" on its own.
  const QString file = folder + QStringLiteral("/qtbase_pt_BR.qm");
  if (QFileInfo::exists(file) && translator.load(file) && QCoreApplication::installTranslator(&translator)) return true;
  std::fprintf(stderr, "%s: sem %s, os textos do próprio Qt ficam em inglês\n",
               qPrintable(QCoreApplication::applicationName()), qPrintable(file));
  return false;
}

Application::Application(int& argc, char** argv, Boxes& boxes) : QApplication(argc, argv), boxes_(boxes) {
  InstallQtTranslation(qt_texts_, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

bool Application::notify(QObject* receiver, QEvent* event) {
  bool handled = false;
  boxes_.Guard([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}
