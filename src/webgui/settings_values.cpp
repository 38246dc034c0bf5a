#include "webgui/settings_values.h"

#include <vector>

#include "webgui/request_text.h"

bool apply_settings(krxfs_config_t& settings, request_var_reader read_var, void* context, std::string* error) {
    std::vector<setting_change> changes;
    for (const setting_def* s : panel_settings_in_order()) {
        char text[panel_var_size] = {0};
        if (read_var(context, s->name, text, sizeof text) <= 0 || text[0] == '\0') continue;
        double value = 0;
        value_check check = convert_panel_value(*s, text, &value);
        if (check != value_check::ok) {
            *error = std::string(s->name) + ": " + text + " " + refusal_reason(check, *s);
            return false;
        }
        changes.push_back({s, value});
    }
    store_settings(settings, changes.data(), changes.size());
    return true;
}
