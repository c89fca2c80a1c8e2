// quenlid's entry: the job record from the command line, then the core.
#include "chapter_para.h"
#include "job_setup.h"
#include "platform.h"

int main(int argc, char **argv) {
    take_standard_handles();
    set_program_locale();
    start_options(argc, argv);
    chapter_para para;
    chapter_para_init(&para);
    read_options(&para);
    validate_job(&para);
    if (para.out_name[0] == L'\0') derive_out_name(&para);
    read_delay_from_name(&para);
    print_job(&para);
    // The core has reported its own failures; the status tells a script.
    return find_silence_chapters(&para) == 1 ? 0 : 2;
}
