/*
 * Holds one process-wide folder for file dialogs. SetDialogFolder stores it, and DialogStart
 * prefixes a file name with it, or passes the name through unchanged while no folder is set.
 */
#include "app/DialogFolder.h"

#include <QDir>

namespace vindelor::app {

namespace {

QString& Folder() {
    static QString folder;
    return folder;
}

}  // namespace

void SetDialogFolder(const QString& folder) { Folder() = folder; }

QString DialogStart(const QString& fileName) {
    if (Folder().isEmpty()) return fileName;
    // An empty name gives the folder itself; otherwise the name is joined to it, so "trace.txt"
    // becomes FOLDER/trace.txt.
    return fileName.isEmpty() ? Folder() : QDir(Folder()).filePath(fileName);
}

}  // namespace vindelor::app
