// tolvane's entry: the job record from the command line, then the core.
#include "tlv_para.h"

int main(int argc, char **argv) {
    set_program_locale();
    start_options(argc, argv);
    tlv_para para;
    tlv_para_init(&para);
    read_options(&para);
    validate_job(&para);
    derive_output_names(&para);
    read_delay_from_name(&para);
    print_job(&para);
    // The core has reported its own failures; the status tells a script.
    return tolvane(&para) == 1 ? 0 : 2;
}
