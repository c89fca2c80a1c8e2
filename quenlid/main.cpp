// quenlid's entry: the job record from the command line, then the core.
#include "chapter_para.h"

// The entry point is the platform's own: on Windows wmain receives the
// command line as UTF-16. It is the one line outside platform.cpp that
// differs, as a test program brings a main of its own.
#ifdef _WIN32
int wmain(int argc, wchar_t **argv) {
#else
int main(int argc, char **argv) {
#endif
    set_program_locale();
    start_options(argc, argv);
    chapter_para para;
    chapter_para_init(&para);
    read_options(&para);
    validate_job(&para);
    if (para.out_name[0] == L'\0') derive_out_name(&para);
    print_job(&para);
    // The core has reported its own failures; the status tells a script.
    return find_silence_chapters(&para) == 1 ? 0 : 2;
}
