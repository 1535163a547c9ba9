// The simulated firmware's time and events: a clock in 100 ns units, timer
// events made by CreateEvent and armed by SetTimer, the console's key event,
// WaitForEvent, CloseEvent and Stall. Time passes only in Stall and
// WaitForEvent, which moves the clock on to the first moment one of its
// events is signaled, so a ten-second wait costs the test nothing.
#include "state.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace simfw {

namespace {

// Events are opaque to the system; these values are never dereferenced.
constexpr uintptr_t key_event_value = 0x0e000000;
constexpr uintptr_t first_event = 0x0e000100;
constexpr uintptr_t event_step = 0x10;

uint64_t address(const void *pointer) { return reinterpret_cast<uintptr_t>(pointer); }

event_record *find_event(firmware_state &s, EFI_EVENT event)
{
	for (event_record &e : s.events)
		if (e.event == event)
			return &e;
	return nullptr;
}

// Signals every armed timer whose moment has come; a periodic one is armed
// again for its next period.
void fire_timers(firmware_state &s)
{
	for (event_record &e : s.events) {
		if (!e.armed || e.trigger > s.now)
			continue;
		e.signaled = true;
		if (e.period != 0)
			e.trigger += e.period * ((s.now - e.trigger) / e.period + 1);
		else
			e.armed = false;
	}
}

// The first moment after now at which an event of the list can become
// signaled, if any.
bool next_moment(const firmware_state &s, UINTN count, EFI_EVENT *events, uint64_t *moment)
{
	bool found = false;
	for (UINTN i = 0; i < count; i++) {
		uint64_t at;
		if (events[i] == key_event()) {
			auto next = std::min_element(s.keys.begin(), s.keys.end(), [](const key_press &a, const key_press &b) {
				return a.arrives < b.arrives;
			});
			if (next == s.keys.end())
				continue;
			at = next->arrives;
		} else {
			const event_record *e = nullptr;
			for (const event_record &candidate : s.events)
				if (candidate.event == events[i])
					e = &candidate;
			if (e == nullptr || !e->armed)
				continue;
			at = e->trigger;
		}
		if (!found || at < *moment)
			*moment = at;
		found = true;
	}
	return found;
}

EFI_STATUS EFIAPI sim_create_event(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, void *context,
				   EFI_EVENT *event)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::CreateEvent, {type, tpl, address(event)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	// Notification functions are not simulated: no test's event has one.
	if (event == nullptr || (type & ~EVT_TIMER) != 0 || notify != nullptr || context != nullptr)
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	EFI_EVENT made = reinterpret_cast<EFI_EVENT>(first_event + event_step * s.events_made++);
	s.events.push_back({made, type, false, 0, 0, false});
	*event = made;
	return finish_call(s, call.record, EFI_SUCCESS, address(made));
}

EFI_STATUS EFIAPI sim_set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 time)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::SetTimer, {address(event), type, time});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	event_record *e = find_event(s, event);
	if (e == nullptr || !(e->type & EVT_TIMER) || type > TimerRelative)
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	e->armed = type != TimerCancel;
	e->trigger = s.now + time;
	e->period = type == TimerPeriodic ? std::max<uint64_t>(time, 1) : 0;
	return finish_call(s, call.record, EFI_SUCCESS);
}

EFI_STATUS EFIAPI sim_wait_for_event(UINTN count, EFI_EVENT *events, UINTN *index)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::WaitForEvent, {count, address(events), address(index)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	if (count == 0 || events == nullptr || index == nullptr)
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	for (UINTN i = 0; i < count; i++)
		if (events[i] != key_event() && find_event(s, events[i]) == nullptr) {
			*index = i;
			return finish_call(s, call.record, EFI_INVALID_PARAMETER);
		}
	for (;;) {
		fire_timers(s);
		for (UINTN i = 0; i < count; i++) {
			if (events[i] == key_event() ? key_waiting(s) : find_event(s, events[i])->signaled) {
				if (events[i] != key_event())
					find_event(s, events[i])->signaled = false;
				*index = i;
				return finish_call(s, call.record, EFI_SUCCESS, i);
			}
		}
		uint64_t moment;
		if (!next_moment(s, count, events, &moment)) {
			std::fprintf(stderr, "simfw: WaitForEvent on events that can never be signaled\n");
			std::abort();
		}
		s.now = std::max(s.now, moment);
	}
}

EFI_STATUS EFIAPI sim_close_event(EFI_EVENT event)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::CloseEvent, {address(event)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	if (find_event(s, event) == nullptr)
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	std::erase_if(s.events, [&](const event_record &e) { return e.event == event; });
	return finish_call(s, call.record, EFI_SUCCESS);
}

EFI_STATUS EFIAPI sim_stall(UINTN microseconds)
{
	firmware_state &s = current();
	call_start call = begin_call(s, service::Stall, {microseconds});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	s.now += uint64_t(microseconds) * 10;
	fire_timers(s);
	return finish_call(s, call.record, EFI_SUCCESS);
}

} // namespace

EFI_EVENT key_event() { return reinterpret_cast<EFI_EVENT>(key_event_value); }

bool key_waiting(const firmware_state &s)
{
	return std::any_of(s.keys.begin(), s.keys.end(), [&](const key_press &k) { return k.arrives <= s.now; });
}

void install_event_services(firmware_state &s)
{
	EFI_BOOT_SERVICES &boot = s.tables->boot;
	boot.CreateEvent = sim_create_event;
	boot.SetTimer = sim_set_timer;
	boot.WaitForEvent = sim_wait_for_event;
	boot.CloseEvent = sim_close_event;
	boot.Stall = sim_stall;
}

uint64_t firmware::now() const { return state->now; }

uint32_t firmware::open_events() const { return static_cast<uint32_t>(state->events.size()); }

} // namespace simfw
