/*
 * Gets a process ready for Qt, first through its environment and then, once the application object
 * exists, with Qt's own German texts.
 */
#include "platform/qt/QtStartup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace dkx {

void PrepareQtRuntimeFolder() {
  if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set && *set) return;
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp && *tmp == '/' ? tmp : "/tmp";
  const std::string path = base + "/drukkomat-runtime-" + std::to_string(::getuid());
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return;
  struct stat st {};
  // mkdir also passes an existing name, so lstat, which does not follow links, decides. The mask
  // 07777 takes in the setgid and sticky bits: 02700 is refused just like 0755.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 07777) != 0700)
    return;
  ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
}

QTranslator* InstallGermanQtTranslations(QCoreApplication& app) {
  auto* translator = new QTranslator(&app);
  if (translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(translator))
    return translator;
  // Deleting it also removes it from app's children.
  delete translator;
  return nullptr;
}

}  // namespace dkx
