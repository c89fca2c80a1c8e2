// The trim chain; see trim_writer.h.
#include "trim_writer.h"

#include "platform.h"

namespace {

// Each piece is written on its own: a -s or -e text may fill a text field.

void write_avs_trim(trim_chain *chain, int64_t first, int64_t last) {
    // The count still holds only the elements before this one, since add_trim raises it after the
    // write; the first goes without a separator.
    if (chain->elements > 0) text_print(chain->file, L"++");
    text_print(chain->file, L"trim(%lld", static_cast<long long>(first));
    // The text is an argument, not the format, so a percent sign in it is written as it stands.
    text_print(chain->file, L"%ls", chain->after_first);
    text_print(chain->file, L",%lld", static_cast<long long>(last));
    text_print(chain->file, L"%ls)", chain->after_last);
}

void write_vpy_slice(trim_chain *chain, int64_t first, int64_t last) {
    if (chain->elements > 0) text_print(chain->file, L" + ");
    text_print(chain->file, L"clip[%lld", static_cast<long long>(first));
    text_print(chain->file, L"%ls", chain->after_first);
    // A slice ends before its second number: frames 10 to 19 become clip[10:20].
    text_print(chain->file, L":%lld", static_cast<long long>(last + 1));
    text_print(chain->file, L"%ls]", chain->after_last);
}

}  // namespace

// The chain holds pointers to the file and the texts, so these must stay valid until the last
// add_trim.
void start_trim_chain(trim_chain *chain, FILE *file, const tlv_para *para) {
    *chain = {file, para->form, para->trim_s, para->trim_e, 0};
}

bool add_trim(trim_chain *chain, int64_t first, int64_t last) {
    if (chain->form == trim_form_vpy) {
        // Leaves before anything is written or counted, so the next element still gets the right
        // separator.
        if (last < first) return false;
        write_vpy_slice(chain, first, last);
    } else {
        write_avs_trim(chain, first, last);
    }
    chain->elements += 1;
    return true;
}
