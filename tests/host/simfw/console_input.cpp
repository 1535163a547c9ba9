// The simulated console's input: keys that arrive at chosen moments of the
// firmware's clock, WaitForKey signaled while one has arrived, and
// ReadKeyStroke, which takes them in the order they arrived.
#include "state.h"

#include <algorithm>

namespace simfw {

namespace {

EFI_STATUS EFIAPI sim_read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *self, EFI_INPUT_KEY *key)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::ReadKeyStroke,
				     {reinterpret_cast<uintptr_t>(self), reinterpret_cast<uintptr_t>(key)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	if (self != &s.tables->console_in || key == nullptr)
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	auto first = s.keys.end();
	for (auto k = s.keys.begin(); k != s.keys.end(); ++k)
		if (k->arrives <= s.now && (first == s.keys.end() || k->arrives < first->arrives))
			first = k;
	if (first == s.keys.end())
		return finish_call(s, call.record, EFI_NOT_READY);
	*key = first->key;
	s.keys.erase(first);
	return finish_call(s, call.record, EFI_SUCCESS, uint64_t(key->ScanCode) << 16 | key->UnicodeChar);
}

} // namespace

void install_console_input(firmware_state &s)
{
	s.tables->console_in.ReadKeyStroke = sim_read_key_stroke;
	s.tables->console_in.WaitForKey = key_event();
}

void firmware::press_key(EFI_INPUT_KEY key, uint64_t delay_us)
{
	state->keys.push_back({state->now + delay_us * 10, key});
}

uint32_t firmware::keys_waiting() const
{
	return static_cast<uint32_t>(std::count_if(state->keys.begin(), state->keys.end(),
						   [&](const key_press &k) { return k.arrives <= state->now; }));
}

} // namespace simfw
