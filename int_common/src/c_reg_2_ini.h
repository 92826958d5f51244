// Writer of a settings tree as registry-style ini text.
#pragma once

#include "int_common/src/f_ini.h"
#include "int_common/src/qxreg.h"

class c_parsing_reg_2_ini final : public f_ini_ex {
public:
    using f_ini_ex::f_ini_ex;
    // Stores the values of the folder and its continuations in the section
    // parentPath\name ("." adds nothing), then visits the child folders.
    virtual void Visit(const tagQxSFolder* folder, const char* parentPath);
};

// Writes the tree below the root's top folder at path, merged into what the
// file already holds, with comment as its first line. A null root does
// nothing. A name or text holding CR or LF makes the save refuse.
class c_reg_2_ini {
public:
    c_reg_2_ini(const tagQxSRoot* root, const char* path, const char* comment, int flag);

    // Saved also when nothing needed writing.
    QxIniSave GetResult() const { return result; }

private:
    QxIniSave result = QxIniSave::Saved;
};
