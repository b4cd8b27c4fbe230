#pragma once

#include <QString>

namespace vindelor::app {

// Where the file dialogs start: the current folder, unless the program set another because its
// current folder is one of its own that goes away at exit (the demo's), where a file saved by
// the user would be lost.
void SetDialogFolder(const QString& folder);
// The name as a dialog should offer it: in the dialog folder when one is set.
QString DialogStart(const QString& fileName = {});

}  // namespace vindelor::app
