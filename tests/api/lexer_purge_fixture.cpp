// Runs the lexer-cache purge over one folder with the system clock, for the
// test that sets that clock with faketime: purge_fixture FOLDER DAYS.
#include <cstdio>
#include <cstdlib>

#include "qx_dedoz.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    int code = 0;
    kvqx_hf_PurgeOutDatedLexerCache(&code, argv[1], std::atoi(argv[2]));
    std::printf("%x\n", static_cast<unsigned>(code));
    return 0;
}
