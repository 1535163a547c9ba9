// Simulated graphics adapters: the graphics-output protocol over a list of
// modes, with the console-out tag on the adapters that the console uses.
#include "simfw_devices.h"

#include <cstring>

#include "state.h"

namespace simfw {

namespace {

// Presents a list of modes as a graphics-output protocol on a handle of its own. The constructor
// makes one mode current before installing the protocol, so whoever finds it sees a filled-in
// Mode. QueryMode and SetMode get back from the protocol pointer to the adapter through the owner
// stored beside it, and record the mode number asked for. Both describe modes through
// information_of, and only make_current changes the current one.
const EFI_GUID graphics_output_guid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
const EFI_GUID console_out_device_guid = EFI_CONSOLE_OUT_DEVICE_GUID;

} // namespace

graphics_adapter::graphics_adapter(firmware &fw, std::vector<graphics_mode> modes, uint32_t current,
				   bool tagged, uint64_t frame_buffer)
	: fw(fw), modes(std::move(modes)), handle_(fw.add_handle()), interface{}, mode{}, info{}
{
	interface.protocol.QueryMode = query_mode;
	interface.protocol.SetMode = set_mode;
	interface.protocol.Mode = &mode;
	// query_mode and set_mode cast the protocol pointer to the whole record to reach this field,
	// so the protocol must stay the record's first member and the adapter must stay at its
	// address.
	interface.owner = this;
	// Here this-> matters: the parameter of the same name has been moved from.
	mode.MaxMode = uint32_t(this->modes.size());
	mode.Info = &info;
	mode.SizeOfInfo = sizeof(info);
	mode.FrameBufferBase = frame_buffer;
	// A number outside the list, or an empty list, makes at() throw before anything is installed.
	make_current(current);
	fw.install_protocol(handle_, graphics_output_guid, &interface.protocol);
	if (tagged)
		fw.install_protocol(handle_, console_out_device_guid, &tag);
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION graphics_adapter::information_of(uint32_t number) const
{
	const graphics_mode &m = modes.at(number);
	EFI_GRAPHICS_OUTPUT_MODE_INFORMATION i = {};
	i.Version = 0;
	i.HorizontalResolution = m.width;
	i.VerticalResolution = m.height;
	i.PixelFormat = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(m.format);
	i.PixelInformation = m.masks;
	// A line length of 0 means no padding: a width of 800 gives 800 pixels per scan line.
	i.PixelsPerScanLine = m.pixels_per_line != 0 ? m.pixels_per_line : m.width;
	return i;
}

void graphics_adapter::make_current(uint32_t number)
{
	mode.Mode = number;
	// mode.Info keeps pointing at this one record, so overwriting it updates what callers see.
	info = information_of(number);
	// Four bytes a pixel, padding included: 1376 pixels per line and 768 lines give 4227072 bytes.
	mode.FrameBufferSize = info.PixelsPerScanLine * info.VerticalResolution * 4;
}

EFI_STATUS EFIAPI graphics_adapter::query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 number, UINTN *size,
					       EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info)
{
	firmware_state &s = simfw::current();
	call_start call = begin_call(s, service::QueryMode,
				     {reinterpret_cast<uintptr_t>(self), number, reinterpret_cast<uintptr_t>(size),
				      reinterpret_cast<uintptr_t>(info)});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	graphics_adapter &a = *reinterpret_cast<protocol_record *>(self)->owner;
	// Recorded before the checks, so refused numbers show up too; an injected failure has returned
	// earlier and leaves no trace here.
	a.queries.push_back(number);
	if (size == nullptr || info == nullptr || number >= a.modes.size())
		return finish_call(s, call.record, EFI_INVALID_PARAMETER);
	if (a.modes[number].query_fails)
		return finish_call(s, call.record, EFI_DEVICE_ERROR);
	// Each success hands out a new pool, which is the caller's to free; until then it counts among
	// the outstanding pools.
	auto *copy = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(
		a.fw.allocate_pool(EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)));
	*copy = a.information_of(number);
	*size = sizeof(*copy);
	*info = copy;
	return finish_call(s, call.record, EFI_SUCCESS, reinterpret_cast<uintptr_t>(copy));
}

EFI_STATUS EFIAPI graphics_adapter::set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *self, UINT32 number)
{
	firmware_state &s = simfw::current();
	call_start call = begin_call(s, service::SetMode, {reinterpret_cast<uintptr_t>(self), number});
	if (call.injected)
		return finish_call(s, call.record, *call.injected);
	graphics_adapter &a = *reinterpret_cast<protocol_record *>(self)->owner;
	a.sets.push_back(number);
	if (number >= a.modes.size())
		return finish_call(s, call.record, EFI_UNSUPPORTED);
	// A configured failure leaves the current mode as it was.
	if (a.set_mode_result != EFI_SUCCESS)
		return finish_call(s, call.record, a.set_mode_result);
	a.make_current(number);
	return finish_call(s, call.record, EFI_SUCCESS);
}

} // namespace simfw
