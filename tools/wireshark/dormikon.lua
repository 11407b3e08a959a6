-- Wireshark dissector for the Dormikon door-phone protocol over UDP:
-- registrations, their acknowledgements, command requests and answers on the
-- command port (5757), audio packets on the sound port (5758). Every field
-- wider than a byte is little-endian, except the IPv4 addresses of the
-- settings record (first octet first).
--
-- Use:   wireshark -X lua_script:dormikon.lua
--        tshark -X lua_script:dormikon.lua -r capture.pcap -Y dormikon
-- or copy it into ~/.local/lib/wireshark/plugins/. Preferences (Protocols >
-- DORMIKON, or -o dormikon.NAME:VALUE): command_port, sound_port, heuristic
-- (recognise the protocol on any UDP port), audio_codec (the coding of audio
-- whose registration is not in the capture).

local proto = Proto("dormikon", "Dormikon door-phone protocol")

local HEADER_SIZE = 13
local REQUEST_HEADER_SIZE = 21
local ANSWER_HEADER_SIZE = 22
local REGISTRATION_SIZE = 43
local ACK_SIZE = 16
local CHUNK_SIZE = 256

local packet_types = {
    [0] = "Audio",
    [1] = "Registration",
    [2] = "Registration acknowledgement",
    [3] = "Request",
    [4] = "Answer",
}

local command_names = {
    [2] = "Write settings",
    [3] = "Change MAC address",
    [5] = "Query version",
    [6] = "Control",
    [7] = "Bootloader",
    [8] = "Read firmware chunk",
    [9] = "Write firmware chunk",
    [11] = "Read settings",
}

local result_names = {
    [0] = "Success",
    [1] = "Busy, wait 4 s",
    [2] = "Unknown error",
    [3] = "Wrong login or PIN",
    [4] = "Unsupported protocol",
    [5] = "Unsupported device",
    [255] = "Unknown command",
}

local hardware_names = {
    [1] = "Dormikon-A", [2] = "Dormikon-B", [3] = "Dormikon-A", [4] = "Dormikon-B",
    [5] = "Dormikon-C", [6] = "Dormikon-D", [7] = "Lemmar-1",
}

-- The command byte is 0 in audio packets and not interpreted in registrations.
local command_labels = { [0] = "None" }
for code, name in pairs(command_names) do
    command_labels[code] = name
end

local codec_names = { [0] = "PCM", [1] = "A-law (PCMA)", [2] = "PCM", [3] = "PCM" }
local rate_names = { [0] = "8000 Hz", [1] = "24000 Hz", [2] = "48000 Hz" }
local sample_rates = { [160] = 8000, [480] = 24000, [960] = 48000 }
local switch_names = { [0] = "Unchanged", [1] = "On", [255] = "Off" }

-- Size of each request, and the least size of a successful answer.
local request_sizes = { [2] = 58, [3] = 29, [5] = 21, [6] = 29, [7] = 22, [8] = 22, [9] = 278, [11] = 21 }
local answer_sizes = { [2] = 22, [3] = 22, [5] = 46, [6] = 24, [7] = 23, [8] = 279, [9] = 23, [11] = 59 }

local function relay_text(code)
    if code == 0 then return "Unchanged" end
    if code == 254 then return "On" end
    if code == 255 then return "Off" end
    return string.format("On for %d s", code)
end

local f = {}
-- Header
f.version = ProtoField.uint8("dormikon.version", "Protocol version", base.DEC)
f.type = ProtoField.uint8("dormikon.type", "Packet type", base.DEC, packet_types)
f.command = ProtoField.uint8("dormikon.command", "Command", base.DEC, command_labels)
f.sequence = ProtoField.uint32("dormikon.sequence", "Sequence", base.DEC)
f.device_id = ProtoField.uint16("dormikon.device_id", "Door-phone ID", base.DEC)
f.pin = ProtoField.string("dormikon.pin", "PIN")
f.pin_value = ProtoField.uint32("dormikon.pin_value", "PIN value", base.HEX)
-- Requests and answers
f.request_time = ProtoField.absolute_time("dormikon.request.time", "Built at", base.UTC)
f.result = ProtoField.uint8("dormikon.result", "Result code", base.DEC, result_names)
f.answer_reserved = ProtoField.bytes("dormikon.answer.reserved", "Not interpreted")
f.request_in = ProtoField.framenum("dormikon.request_in", "Request in", base.NONE, frametype.REQUEST)
f.response_in = ProtoField.framenum("dormikon.response_in", "Answer in", base.NONE, frametype.RESPONSE)
f.extra = ProtoField.bytes("dormikon.extra", "Trailing bytes")
-- Registration
f.reg_hw_type = ProtoField.uint8("dormikon.reg.hw_type", "Hardware type", base.DEC, hardware_names)
f.reg_fw_major = ProtoField.uint8("dormikon.reg.fw_major", "Firmware major", base.DEC)
f.reg_fw_minor = ProtoField.uint8("dormikon.reg.fw_minor", "Firmware minor", base.DEC)
f.reg_fw_version = ProtoField.string("dormikon.reg.fw_version", "Firmware version")
f.reg_reserved = ProtoField.bytes("dormikon.reg.reserved", "Not interpreted")
f.reg_power = ProtoField.uint8("dormikon.reg.power_event", "Power event", base.DEC)
f.reg_button = ProtoField.uint8("dormikon.reg.button_event", "Button event", base.DEC)
f.reg_sensor1 = ProtoField.uint8("dormikon.reg.sensor1_event", "Sensor 1 event", base.DEC)
f.reg_sensor2 = ProtoField.uint8("dormikon.reg.sensor2_event", "Sensor 2 event", base.DEC)
f.reg_codec = ProtoField.uint8("dormikon.reg.codec", "Codec", base.DEC, codec_names, 0x06)
-- Status flags (registration and control answer)
f.status0 = ProtoField.uint8("dormikon.status0", "Status byte 0", base.HEX)
f.st_call = ProtoField.bool("dormikon.status.call", "Call", 8, nil, 0x01)
f.st_microphone = ProtoField.bool("dormikon.status.microphone", "Microphone", 8, nil, 0x02)
f.st_speaker = ProtoField.bool("dormikon.status.speaker", "Speaker", 8, nil, 0x04)
f.st_relay1 = ProtoField.bool("dormikon.status.relay1", "Relay 1", 8, nil, 0x08)
f.st_relay2 = ProtoField.bool("dormikon.status.relay2", "Relay 2", 8, nil, 0x10)
f.st_relay3 = ProtoField.bool("dormikon.status.relay3", "Relay 3", 8, nil, 0x20)
f.st_sensor1 = ProtoField.bool("dormikon.status.sensor1", "Sensor 1", 8, nil, 0x40)
f.st_sensor2 = ProtoField.bool("dormikon.status.sensor2", "Sensor 2", 8, nil, 0x80)
f.status1 = ProtoField.uint8("dormikon.status1", "Status byte 1", base.HEX)
f.st_button = ProtoField.bool("dormikon.status.button", "Button", 8, nil, 0x01)
-- Acknowledgement
f.ack_zero = ProtoField.uint8("dormikon.ack.zero", "Zero", base.DEC)
f.ack_sound_port = ProtoField.uint16("dormikon.ack.sound_port", "Configurator's sound port", base.DEC)
-- Version answer
f.ver_hw_type = ProtoField.uint8("dormikon.ver.hw_type", "Hardware type", base.DEC, hardware_names)
f.ver_fw_major = ProtoField.uint8("dormikon.ver.fw_major", "Firmware major", base.DEC)
f.ver_fw_minor = ProtoField.uint8("dormikon.ver.fw_minor", "Firmware minor", base.DEC)
f.ver_fw_version = ProtoField.string("dormikon.ver.fw_version", "Firmware version")
f.ver_processor = ProtoField.bytes("dormikon.ver.processor", "Processor model")
f.ver_serial = ProtoField.bytes("dormikon.ver.serial", "Serial number")
f.ver_reserved = ProtoField.bytes("dormikon.ver.reserved", "Not interpreted")
-- Control request
f.ctl_call = ProtoField.uint8("dormikon.ctl.call", "Call line", base.DEC, switch_names)
f.ctl_speaker = ProtoField.uint8("dormikon.ctl.speaker", "Speaker", base.DEC, switch_names)
f.ctl_microphone = ProtoField.uint8("dormikon.ctl.microphone", "Microphone", base.DEC, switch_names)
f.ctl_relay1 = ProtoField.uint8("dormikon.ctl.relay1", "Relay 1", base.DEC)
f.ctl_relay2 = ProtoField.uint8("dormikon.ctl.relay2", "Relay 2", base.DEC)
f.ctl_relay3 = ProtoField.uint8("dormikon.ctl.relay3", "Relay 3", base.DEC)
f.ctl_rate = ProtoField.uint8("dormikon.ctl.rate_index", "Sample rate", base.DEC, rate_names)
f.ctl_constant = ProtoField.uint8("dormikon.ctl.constant", "Constant", base.DEC)
-- Settings record
f.set_device_ip = ProtoField.ipv4("dormikon.set.device_ip", "Door-phone IP address")
f.set_subnet = ProtoField.ipv4("dormikon.set.subnet_mask", "Subnet mask")
f.set_gateway = ProtoField.ipv4("dormikon.set.gateway", "Gateway")
f.set_server_ip = ProtoField.ipv4("dormikon.set.server_ip", "Server IP address")
f.set_server_port = ProtoField.uint16("dormikon.set.server_port", "Server port", base.DEC)
f.set_device_port = ProtoField.uint16("dormikon.set.device_port", "Door-phone command port", base.DEC)
f.set_sound_port = ProtoField.uint16("dormikon.set.sound_port", "Door-phone sound port", base.DEC)
f.set_number = ProtoField.uint16("dormikon.set.device_number", "Door-phone ID", base.DEC)
f.set_pin = ProtoField.string("dormikon.set.pin", "PIN")
f.set_auth_timeout = ProtoField.uint8("dormikon.set.auth_timeout", "Authorization time-out (s)", base.DEC)
f.set_relay_modes = ProtoField.uint8("dormikon.set.relay_modes", "Relay modes", base.HEX)
f.set_relay1_nc = ProtoField.bool("dormikon.set.relay1_nc", "Relay 1 normally closed", 8, nil, 0x01)
f.set_relay2_nc = ProtoField.bool("dormikon.set.relay2_nc", "Relay 2 normally closed", 8, nil, 0x02)
f.set_relay3_nc = ProtoField.bool("dormikon.set.relay3_nc", "Relay 3 normally closed", 8, nil, 0x04)
f.set_emergency = ProtoField.bool("dormikon.set.relay1_emergency",
    "Open relay 1 on a call without connection", 8, nil, 0x08)
f.set_mic_volume = ProtoField.uint8("dormikon.set.microphone_volume", "Microphone volume", base.DEC)
f.set_speaker_volume = ProtoField.uint8("dormikon.set.speaker_volume", "Speaker volume", base.DEC)
f.set_echo_threshold = ProtoField.uint8("dormikon.set.echo_threshold", "Echo suppression threshold", base.DEC)
f.set_echo_timeout = ProtoField.uint8("dormikon.set.echo_timeout", "Echo suppression time-out (100 ms)", base.DEC)
f.set_noise_threshold = ProtoField.uint8("dormikon.set.noise_threshold", "Noise reduction threshold", base.DEC)
f.set_noise_timeout = ProtoField.uint8("dormikon.set.noise_timeout", "Noise reduction time-out (100 ms)", base.DEC)
f.set_call_timeout = ProtoField.uint8("dormikon.set.call_timeout", "No-connection time-out (s)", base.DEC)
-- MAC change
f.mac = ProtoField.ether("dormikon.mac", "New MAC address")
f.mac_padding = ProtoField.bytes("dormikon.mac.padding", "Padding")
-- Firmware
f.boot_switch = ProtoField.uint8("dormikon.boot.switch", "Switch bootloader", base.DEC, { [0] = "Off", [1] = "On" })
f.boot_state = ProtoField.uint8("dormikon.boot.state", "Bootloader state", base.DEC, { [0] = "Off" })
f.chunk = ProtoField.uint8("dormikon.chunk", "Chunk number", base.DEC)
f.chunk_data = ProtoField.bytes("dormikon.chunk.data", "Chunk data")
-- Audio
f.audio_counter = ProtoField.uint32("dormikon.audio.counter", "Packet counter", base.DEC)
f.audio_samples = ProtoField.uint16("dormikon.audio.samples", "Samples", base.DEC)
f.audio_rate = ProtoField.uint32("dormikon.audio.rate", "Sample rate (Hz)", base.DEC)
f.audio_codec = ProtoField.string("dormikon.audio.codec", "Codec")
f.audio_codec_frame = ProtoField.framenum("dormikon.audio.codec_from", "Codec from registration in")
f.audio_payload = ProtoField.bytes("dormikon.audio.payload", "Payload")

local field_list = {}
for _, field in pairs(f) do
    field_list[#field_list + 1] = field
end
proto.fields = field_list

local e = {
    malformed = ProtoExpert.new("dormikon.malformed", "Malformed packet",
        expert.group.MALFORMED, expert.severity.ERROR),
    unknown_type = ProtoExpert.new("dormikon.unknown_type", "Unknown packet type",
        expert.group.PROTOCOL, expert.severity.WARN),
    unknown_command = ProtoExpert.new("dormikon.unknown_command", "Unknown command",
        expert.group.PROTOCOL, expert.severity.WARN),
    refused = ProtoExpert.new("dormikon.refused", "The door phone refused the command",
        expert.group.RESPONSE_CODE, expert.severity.NOTE),
    odd_samples = ProtoExpert.new("dormikon.audio.odd_size",
        "Not 160, 480 or 960 samples", expert.group.PROTOCOL, expert.severity.WARN),
}
proto.experts = { e.malformed, e.unknown_type, e.unknown_command, e.refused, e.odd_samples }

local codec_prefs = { { 1, "From the registration, else PCM", 0 }, { 2, "PCM", 1 }, { 3, "A-law", 2 } }
proto.prefs.command_port = Pref.uint("Command port", 5757, "UDP port of registrations, requests and answers (0: none)")
proto.prefs.sound_port = Pref.uint("Sound port", 5758, "UDP port of audio packets (0: none)")
proto.prefs.heuristic = Pref.bool("Recognise on any UDP port", true,
    "Try the dissector on UDP packets of other ports; it takes only packets whose size fits their type")
proto.prefs.audio_codec = Pref.enum("Audio codec", 0, "Coding of audio packets", codec_prefs, false)

-- State of one pass through the capture.
local codecs = {}         -- "id:pin" -> { codec, frame } of the latest registration
local frame_codec = {}    -- audio frame -> { codec, frame } seen on the first pass
local requests = {}       -- request key -> frame
local answer_of = {}      -- request frame -> answer frame
local request_of = {}     -- answer frame -> request frame

function proto.init()
    codecs, frame_codec, requests, answer_of, request_of = {}, {}, {}, {}, {}
end

-- The PIN as text: up to four characters, the first zero byte ends it.
local function pin_text(range)
    local text = {}
    for i = 0, range:len() - 1 do
        local byte = range(i, 1):uint()
        if byte == 0 then break end
        if byte >= 0x20 and byte < 0x7F then
            text[#text + 1] = string.char(byte)
        else
            text[#text + 1] = string.format("\\x%02X", byte)
        end
    end
    return table.concat(text)
end

-- Marks a packet too short for what its header announces.
local function malformed(tree, tvb, text)
    tree:add_proto_expert_info(e.malformed, text)
end

local function add_status(tree, tvb, offset)
    local s0 = tree:add(f.status0, tvb(offset, 1))
    for _, field in ipairs({ f.st_call, f.st_microphone, f.st_speaker, f.st_relay1, f.st_relay2,
        f.st_relay3, f.st_sensor1, f.st_sensor2 }) do
        s0:add(field, tvb(offset, 1))
    end
    local s1 = tree:add(f.status1, tvb(offset + 1, 1))
    s1:add(f.st_button, tvb(offset + 1, 1))
    return s1
end

local function add_trailing(tree, tvb, size)
    if tvb:len() > size then
        tree:add(f.extra, tvb(size))
    end
end

-- A value whose 0 switches the function off.
local function add_off(tree, field, range)
    local item = tree:add(field, range)
    if range:uint() == 0 then
        item:append_text(" (off)")
    end
end

local function add_settings(tree, tvb, o)
    local rec = tree:add(proto, tvb(o, 37), "Settings record")
    rec:add(f.set_device_ip, tvb(o, 4))
    rec:add(f.set_subnet, tvb(o + 4, 4))
    rec:add(f.set_gateway, tvb(o + 8, 4))
    rec:add(f.set_server_ip, tvb(o + 12, 4))
    rec:add_le(f.set_server_port, tvb(o + 16, 2))
    rec:add_le(f.set_device_port, tvb(o + 18, 2))
    rec:add_le(f.set_sound_port, tvb(o + 20, 2))
    rec:add_le(f.set_number, tvb(o + 22, 2))
    rec:add(f.set_pin, tvb(o + 24, 4), pin_text(tvb(o + 24, 4)))
    rec:add(f.set_auth_timeout, tvb(o + 28, 1))
    local modes = rec:add(f.set_relay_modes, tvb(o + 29, 1))
    for _, field in ipairs({ f.set_relay1_nc, f.set_relay2_nc, f.set_relay3_nc, f.set_emergency }) do
        modes:add(field, tvb(o + 29, 1))
    end
    rec:add(f.set_mic_volume, tvb(o + 30, 1))
    rec:add(f.set_speaker_volume, tvb(o + 31, 1))
    add_off(rec, f.set_echo_threshold, tvb(o + 32, 1))
    rec:add(f.set_echo_timeout, tvb(o + 33, 1)):append_text(string.format(" (%d ms)", tvb(o + 33, 1):uint() * 100))
    add_off(rec, f.set_noise_threshold, tvb(o + 34, 1))
    rec:add(f.set_noise_timeout, tvb(o + 35, 1)):append_text(string.format(" (%d ms)", tvb(o + 35, 1):uint() * 100))
    add_off(rec, f.set_call_timeout, tvb(o + 36, 1))
end

local function version_text(major, minor)
    return string.format("%d.%d", major, minor)
end

-- Parameters of a request after the 21-byte common header.
local function dissect_request_params(command, tvb, tree)
    local size = request_sizes[command]
    if tvb:len() < size then
        malformed(tree, tvb, string.format("%s request of %d bytes, %d expected",
            command_names[command], tvb:len(), size))
        return
    end
    local o = REQUEST_HEADER_SIZE
    if command == 6 then
        tree:add(f.ctl_call, tvb(o, 1))
        tree:add(f.ctl_speaker, tvb(o + 1, 1))
        tree:add(f.ctl_microphone, tvb(o + 2, 1))
        for i, field in ipairs({ f.ctl_relay1, f.ctl_relay2, f.ctl_relay3 }) do
            local r = tvb(o + 2 + i, 1)
            tree:add(field, r):append_text(" (" .. relay_text(r:uint()) .. ")")
        end
        tree:add(f.ctl_rate, tvb(o + 6, 1))
        tree:add(f.ctl_constant, tvb(o + 7, 1))
    elseif command == 2 then
        add_settings(tree, tvb, o)
    elseif command == 3 then
        tree:add(f.mac, tvb(o, 6))
        tree:add(f.mac_padding, tvb(o + 6, 2))
    elseif command == 7 then
        tree:add(f.boot_switch, tvb(o, 1))
    elseif command == 8 then
        tree:add(f.chunk, tvb(o, 1))
    elseif command == 9 then
        tree:add(f.chunk, tvb(o, 1))
        tree:add(f.chunk_data, tvb(o + 1, CHUNK_SIZE))
    end
    add_trailing(tree, tvb, size)
end

-- Payload of a successful answer after the 22-byte answer header.
local function dissect_answer_payload(command, tvb, tree, pinfo)
    local size = answer_sizes[command]
    if tvb:len() < size then
        malformed(tree, tvb, string.format("%s answer of %d bytes, at least %d expected",
            command_names[command], tvb:len(), size))
        return
    end
    local o = ANSWER_HEADER_SIZE
    if command == 5 then
        local major, minor = tvb(o + 1, 1):uint(), tvb(o + 2, 1):uint()
        tree:add(f.ver_hw_type, tvb(o, 1))
        tree:add(f.ver_fw_major, tvb(o + 1, 1))
        tree:add(f.ver_fw_minor, tvb(o + 2, 1))
        tree:add(f.ver_fw_version, tvb(o + 1, 2), version_text(major, minor))
        tree:add(f.ver_reserved, tvb(o + 3, 1))
        tree:add(f.ver_processor, tvb(o + 4, 3))
        tree:add(f.ver_reserved, tvb(o + 7, 1))
        tree:add(f.ver_serial, tvb(o + 8, 11))
        tree:add(f.ver_reserved, tvb(o + 19, 5))
        pinfo.cols.info:append(string.format(", type %d v%s", tvb(o, 1):uint(), version_text(major, minor)))
    elseif command == 6 then
        add_status(tree, tvb, o)
    elseif command == 11 then
        add_settings(tree, tvb, o)
    elseif command == 7 then
        tree:add(f.boot_state, tvb(o, 1))
    elseif command == 8 then
        tree:add(f.chunk, tvb(o, 1))
        tree:add(f.chunk_data, tvb(o + 1, CHUNK_SIZE))
    elseif command == 9 then
        tree:add(f.chunk, tvb(o, 1))
    end
    if command == 8 or command == 9 then
        pinfo.cols.info:append(string.format(", chunk %d", tvb(o, 1):uint()))
    end
    add_trailing(tree, tvb, size)
end

local function exchange_key(tvb)
    return string.format("%d:%d:%d:%d", tvb(2, 1):uint(), tvb(3, 4):le_uint(), tvb(7, 2):le_uint(),
        tvb(9, 4):le_uint())
end

local function dissect_registration(tvb, pinfo, tree)
    if tvb:len() < REGISTRATION_SIZE then
        malformed(tree, tvb, string.format("Registration of %d bytes, at least %d expected",
            tvb:len(), REGISTRATION_SIZE))
        return
    end
    local major, minor = tvb(14, 1):uint(), tvb(15, 1):uint()
    tree:add(f.reg_hw_type, tvb(13, 1))
    tree:add(f.reg_fw_major, tvb(14, 1))
    tree:add(f.reg_fw_minor, tvb(15, 1))
    tree:add(f.reg_fw_version, tvb(14, 2), version_text(major, minor))
    tree:add(f.reg_reserved, tvb(16, 21))
    tree:add(f.reg_power, tvb(37, 1))
    tree:add(f.reg_button, tvb(38, 1))
    tree:add(f.reg_sensor1, tvb(39, 1))
    tree:add(f.reg_sensor2, tvb(40, 1))
    local s1 = add_status(tree, tvb, 41)
    s1:add(f.reg_codec, tvb(42, 1))
    add_trailing(tree, tvb, REGISTRATION_SIZE)

    local codec = math.floor(tvb(42, 1):uint() / 2) % 4
    if not pinfo.visited then
        codecs[tvb(7, 2):le_uint() .. ":" .. tvb(9, 4):le_uint()] = { codec, pinfo.number }
    end
    pinfo.cols.info:append(string.format(", type %d v%s, %s", tvb(13, 1):uint(),
        version_text(major, minor), codec == 1 and "PCMA" or "PCM"))
end

local function dissect_ack(tvb, pinfo, tree)
    if tvb:len() < ACK_SIZE then
        malformed(tree, tvb, string.format("Acknowledgement of %d bytes, %d expected", tvb:len(), ACK_SIZE))
        return
    end
    tree:add(f.ack_zero, tvb(13, 1))
    tree:add_le(f.ack_sound_port, tvb(14, 2))
    add_trailing(tree, tvb, ACK_SIZE)
    pinfo.cols.info:append(string.format(", sound port %d", tvb(14, 2):le_uint()))
end

local function dissect_request(tvb, pinfo, tree)
    local command = tvb(2, 1):uint()
    if tvb:len() < REQUEST_HEADER_SIZE then
        malformed(tree, tvb, string.format("Request of %d bytes, at least %d expected",
            tvb:len(), REQUEST_HEADER_SIZE))
        return
    end
    local ms = tvb(13, 8):le_int64()
    local seconds = (ms / 1000):tonumber()
    local millis = (ms % 1000):tonumber()
    tree:add(f.request_time, tvb(13, 8), NSTime.new(seconds, millis * 1000000))
    if not pinfo.visited then
        requests[exchange_key(tvb)] = pinfo.number
    end
    if answer_of[pinfo.number] then
        tree:add(f.response_in, answer_of[pinfo.number]):set_generated()
    end
    if not command_names[command] then
        tree:add_proto_expert_info(e.unknown_command, string.format("Unknown command %d", command))
        return
    end
    dissect_request_params(command, tvb, tree)
end

local function dissect_answer(tvb, pinfo, tree)
    local command = tvb(2, 1):uint()
    if tvb:len() < ANSWER_HEADER_SIZE then
        malformed(tree, tvb, string.format("Answer of %d bytes, at least %d expected",
            tvb:len(), ANSWER_HEADER_SIZE))
        return
    end
    local result = tvb(13, 1):uint()
    local item = tree:add(f.result, tvb(13, 1))
    tree:add(f.answer_reserved, tvb(14, 8))
    if not pinfo.visited then
        local request = requests[exchange_key(tvb)]
        if request then
            request_of[pinfo.number] = request
            answer_of[request] = pinfo.number
        end
    end
    if request_of[pinfo.number] then
        tree:add(f.request_in, request_of[pinfo.number]):set_generated()
    end
    pinfo.cols.info:append(": " .. (result_names[result] or string.format("result %d", result)))
    if result ~= 0 then
        if result ~= 1 then
            item:add_proto_expert_info(e.refused)
        end
        add_trailing(tree, tvb, ANSWER_HEADER_SIZE)
        return
    end
    if not command_names[command] then
        tree:add_proto_expert_info(e.unknown_command, string.format("Unknown command %d", command))
        return
    end
    dissect_answer_payload(command, tvb, tree, pinfo)
end

local function dissect_audio(tvb, pinfo, tree)
    tree:add_le(f.audio_counter, tvb(3, 4))
    local samples = tvb:len() - HEADER_SIZE
    local item = tree:add(f.audio_samples, tvb(HEADER_SIZE), samples)
    if sample_rates[samples] then
        tree:add(f.audio_rate, tvb(HEADER_SIZE), sample_rates[samples]):set_generated()
    else
        item:add_proto_expert_info(e.odd_samples)
    end
    if not pinfo.visited then
        frame_codec[pinfo.number] = codecs[tvb(7, 2):le_uint() .. ":" .. tvb(9, 4):le_uint()]
    end
    local codec_name
    local pref = proto.prefs.audio_codec
    local known = frame_codec[pinfo.number]
    if pref == 1 then
        codec_name = "PCM"
    elseif pref == 2 then
        codec_name = "A-law (PCMA)"
    elseif known then
        codec_name = codec_names[known[1]]
    else
        codec_name = "PCM"
    end
    tree:add(f.audio_codec, tvb(HEADER_SIZE), codec_name):set_generated()
    if pref == 0 and known then
        tree:add(f.audio_codec_frame, known[2]):set_generated()
    end
    if samples > 0 then
        tree:add(f.audio_payload, tvb(HEADER_SIZE))
    end
    pinfo.cols.info:append(string.format(", counter %d, %d samples %s", tvb(3, 4):le_uint(), samples,
        codec_name))
end

function proto.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "DORMIKON"
    local length = tvb:len()
    local root = tree:add(proto, tvb())
    if length < HEADER_SIZE then
        pinfo.cols.info = string.format("Malformed: %d bytes", length)
        malformed(root, tvb, string.format("Packet of %d bytes, at least %d expected", length, HEADER_SIZE))
        return length
    end
    local ptype = tvb(1, 1):uint()
    local command = tvb(2, 1):uint()
    root:add(f.version, tvb(0, 1))
    root:add(f.type, tvb(1, 1))
    root:add(f.command, tvb(2, 1))
    root:add_le(f.sequence, tvb(3, 4))
    root:add_le(f.device_id, tvb(7, 2))
    local pin = pin_text(tvb(9, 4))
    root:add(f.pin, tvb(9, 4), pin)
    root:add_le(f.pin_value, tvb(9, 4))

    local info = packet_types[ptype] or string.format("Type %d", ptype)
    if ptype == 3 or ptype == 4 then
        info = info .. " " .. (command_names[command] or string.format("command %d", command))
    end
    pinfo.cols.info = string.format("%s, ID %d PIN %s, seq %d", info, tvb(7, 2):le_uint(), pin,
        tvb(3, 4):le_uint())
    root:append_text(", " .. info)

    if ptype == 0 then
        dissect_audio(tvb, pinfo, root)
    elseif ptype == 1 then
        dissect_registration(tvb, pinfo, root)
    elseif ptype == 2 then
        dissect_ack(tvb, pinfo, root)
    elseif ptype == 3 then
        dissect_request(tvb, pinfo, root)
    elseif ptype == 4 then
        dissect_answer(tvb, pinfo, root)
    else
        root:add_proto_expert_info(e.unknown_type, string.format("Unknown packet type %d", ptype))
    end
    return length
end

-- Only packets whose size fits their type are taken on other ports.
local function heuristic(tvb, pinfo, tree)
    if not proto.prefs.heuristic then return false end
    local length = tvb:len()
    if length < HEADER_SIZE or tvb(0, 1):uint() ~= 1 then return false end
    local ptype, command = tvb(1, 1):uint(), tvb(2, 1):uint()
    local fits
    if ptype == 0 then
        fits = command == 0 and sample_rates[length - HEADER_SIZE] ~= nil
    elseif ptype == 1 then
        fits = length >= REGISTRATION_SIZE and length <= 64
    elseif ptype == 2 then
        fits = length == ACK_SIZE and tvb(13, 1):uint() == 0
    elseif ptype == 3 then
        fits = request_sizes[command] == length
    elseif ptype == 4 then
        local least = answer_sizes[command]
        fits = least ~= nil and length <= 512
            and (length >= least or (length >= ANSWER_HEADER_SIZE and tvb(13, 1):uint() ~= 0))
    end
    if not fits then return false end
    proto.dissector(tvb, pinfo, tree)
    return true
end

local udp_port = DissectorTable.get("udp.port")
local registered_ports = {}

local function register_ports()
    for _, port in ipairs(registered_ports) do
        udp_port:remove(port, proto)
    end
    registered_ports = {}
    for _, port in ipairs({ proto.prefs.command_port, proto.prefs.sound_port }) do
        if port > 0 and port < 65536 then
            udp_port:add(port, proto)
            registered_ports[#registered_ports + 1] = port
        end
    end
end

function proto.prefs_changed()
    register_ports()
end

register_ports()
proto:register_heuristic("udp", heuristic)
