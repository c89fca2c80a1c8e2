// tolvane's entry: the job record from the command line, then the core.
#include "job_setup.h"
#include "platform.h"
#include "tlv_para.h"

int main(int argc, char **argv) {
    take_standard_handles();
    set_program_locale();
    start_options(argc, argv);
    tlv_para para;
    tlv_para_init(&para);
    read_options(&para);
    validate_job(&para);
    derive_output_names(&para);
    read_delay_from_name(&para);
    print_job(&para);
    // The core has printed its line; the status tells a script what happened:
    // 2 after a failure line, 3 when no frame of the target came.
    switch (tolvane(&para)) {
    case run_done: return 0;
    case run_target_absent: return 3;
    default: return 2;
    }
}
