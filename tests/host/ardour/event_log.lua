ardour {
	["type"]    = "dsp",
	name        = "Sostra Test Event Log",
	category    = "Utility",
	license     = "MIT",
	author      = "Sostra",
	description = [[Passes MIDI through untouched and keeps every event with its sample time, for the tests to read back.]]
}

-- Shared memory, read by the session script: [0] events kept, [1] samples run so far, then four
-- ints per event: sample time (counted from this instance's first run), status byte, and the
-- first and second data bytes (-1 where the message is shorter).
local capacity = 1000

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

function dsp_init (rate)
	self:shmem ():allocate (2 + 4 * capacity)
	self:shmem ():clear ()
end

function dsp_configure (ins, outs)
	n_out = outs
end

-- The buffers are mapped through as they are and only read: a script that rebuilt the output
-- from dsp_run's midiin/midiout tables would lose events in the cycles Ardour splits at a loop
-- point. Within a split cycle the buffer holds the whole cycle's events; only those of this
-- part [offset, offset + n_samples) belong to this call.
function dsp_runmap (bufs, in_map, out_map, n_samples, offset)
	ARDOUR.DSP.process_map (bufs, n_out, in_map, out_map, n_samples, offset)
	local shm = self:shmem ():to_int (0):array ()
	local kept = shm[1]
	local start = shm[2]
	local ib = in_map:get (ARDOUR.DataType ("midi"), 0)
	if ib ~= ARDOUR.ChanMapping.Invalid then
		for _, e in pairs (bufs:get_midi (ib):table ()) do
			local t = e:time ()
			if t >= offset and t < offset + n_samples and kept < capacity then
				local d = e:buffer ():array ()
				local size = e:size ()
				local at = 2 + 4 * kept
				shm[at + 1] = start + t - offset
				shm[at + 2] = d[1]
				shm[at + 3] = size > 1 and d[2] or -1
				shm[at + 4] = size > 2 and d[3] or -1
				kept = kept + 1
			end
		end
	end
	shm[1] = kept
	shm[2] = start + n_samples
end
