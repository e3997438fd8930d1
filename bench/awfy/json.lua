-- Json: a recursive-descent parser of a 17 KB document into value tables, the document's shape
-- checked (a "head" object, an "operations" array of 156).
dofile((arg[0]:match("^(.*/)") or "./") .. "harness.lua")

local function class(parent)
  local c = {}
  c.__index = c
  if parent then setmetatable(c, {__index = parent}) end
  return c
end

local JsonValue = class()
function JsonValue:is_object() return false end
function JsonValue:is_array() return false end

local JsonObject = class(JsonValue)
function JsonObject.new() return setmetatable({names = {}, values = {}}, JsonObject) end
function JsonObject:is_object() return true end
function JsonObject:add(name, value)
  local names = self.names
  names[#names + 1] = name
  self.values[#self.values + 1] = value
end
function JsonObject:get(name)
  local index = self:index_of(name)
  if index == -1 then return nil end
  return self.values[index + 1]
end
function JsonObject:index_of(name)
  local names = self.names
  for i = #names - 1, 0, -1 do
    if names[i + 1] == name then return i end
  end
  return -1
end

local JsonArray = class(JsonValue)
function JsonArray.new() return setmetatable({values = {}}, JsonArray) end
function JsonArray:is_array() return true end
function JsonArray:add(value) self.values[#self.values + 1] = value end
function JsonArray:size() return #self.values end

local JsonString = class(JsonValue)
function JsonString.new(text) return setmetatable({text = text}, JsonString) end
local JsonNumber = class(JsonValue)
function JsonNumber.new(text) return setmetatable({text = text}, JsonNumber) end
local JsonLiteral = class(JsonValue)
function JsonLiteral.new(text) return setmetatable({text = text}, JsonLiteral) end

local JSON_NULL = JsonLiteral.new("null")
local JSON_TRUE = JsonLiteral.new("true")
local JSON_FALSE = JsonLiteral.new("false")

local JsonParser = class()
function JsonParser.new(input)
  return setmetatable({input = input, length = #input, index = -1, line = 1, column = 0, current = nil,
                       capture_buffer = "", capture_start = -1}, JsonParser)
end

function JsonParser:parse()
  self:read()
  self:skip_white_space()
  local result = self:read_value()
  self:skip_white_space()
  if self.current ~= nil then self:error("Unexpected character") end
  return result
end

function JsonParser:read_value()
  local current = self.current
  if current == "n" then return self:read_literal("null", JSON_NULL) end
  if current == "t" then return self:read_literal("true", JSON_TRUE) end
  if current == "f" then return self:read_literal("false", JSON_FALSE) end
  if current == "\"" then return JsonString.new(self:read_string_internal()) end
  if current == "[" then return self:read_array() end
  if current == "{" then return self:read_object() end
  if current == "-" or self:is_digit() then return self:read_number() end
  self:expected("value")
end

function JsonParser:read_array()
  self:read()
  local array = JsonArray.new()
  self:skip_white_space()
  if self:read_char("]") then return array end
  repeat
    self:skip_white_space()
    array:add(self:read_value())
    self:skip_white_space()
  until not self:read_char(",")
  if not self:read_char("]") then self:expected("',' or ']'") end
  return array
end

function JsonParser:read_object()
  self:read()
  local object = JsonObject.new()
  self:skip_white_space()
  if self:read_char("}") then return object end
  repeat
    self:skip_white_space()
    if self.current ~= "\"" then self:expected("name") end
    local name = self:read_string_internal()
    self:skip_white_space()
    if not self:read_char(":") then self:expected("':'") end
    self:skip_white_space()
    object:add(name, self:read_value())
    self:skip_white_space()
  until not self:read_char(",")
  if not self:read_char("}") then self:expected("',' or '}'") end
  return object
end

function JsonParser:read_literal(word, value)
  self:read()
  for i = 2, #word do
    if not self:read_char(string.sub(word, i, i)) then self:expected("'" .. string.sub(word, i, i) .. "'") end
  end
  return value
end

function JsonParser:read_string_internal()
  self:read()
  self:start_capture()
  while self.current ~= "\"" do
    if self.current == "\\" then
      self:pause_capture()
      self:read_escape_char()
      self:start_capture()
    elseif self.current == nil or string.byte(self.current) < 32 then
      self:expected("valid string character")
    else
      self:read()
    end
  end
  local text = self:end_capture()
  self:read()
  return text
end

function JsonParser:read_escape_char()
  self:read()
  local current = self.current
  if current == "\"" or current == "/" or current == "\\" then self.capture_buffer = self.capture_buffer .. current
  elseif current == "n" then self.capture_buffer = self.capture_buffer .. "\n"
  elseif current == "r" then self.capture_buffer = self.capture_buffer .. "\r"
  elseif current == "t" then self.capture_buffer = self.capture_buffer .. "\t"
  else self:expected("valid escape sequence") end
  self:read()
end

function JsonParser:read_number()
  self:start_capture()
  self:read_char("-")
  local first = self.current
  if not self:read_digit() then self:expected("digit") end
  if first ~= "0" then
    while self:read_digit() do end
  end
  self:read_fraction()
  self:read_exponent()
  return JsonNumber.new(self:end_capture())
end

function JsonParser:read_fraction()
  if not self:read_char(".") then return false end
  if not self:read_digit() then self:expected("digit") end
  while self:read_digit() do end
  return true
end

function JsonParser:read_exponent()
  if not self:read_char("e") and not self:read_char("E") then return false end
  if not self:read_char("+") then self:read_char("-") end
  if not self:read_digit() then self:expected("digit") end
  while self:read_digit() do end
  return true
end

function JsonParser:read_char(ch)
  if self.current ~= ch then return false end
  self:read()
  return true
end

function JsonParser:read_digit()
  if not self:is_digit() then return false end
  self:read()
  return true
end

function JsonParser:skip_white_space()
  local current = self.current
  while current == " " or current == "\t" or current == "\n" or current == "\r" do
    self:read()
    current = self.current
  end
end

function JsonParser:read()
  if self.current == "\n" then
    self.line = self.line + 1
    self.column = 0
  end
  self.index = self.index + 1
  if self.index < self.length then
    self.current = string.sub(self.input, self.index + 1, self.index + 1)
  else
    self.current = nil
  end
end

function JsonParser:start_capture() self.capture_start = self.index end

-- The text from the capture's start to the character before the current one.
function JsonParser:captured_text()
  local end_at = self.current == nil and self.index or self.index - 1
  return string.sub(self.input, self.capture_start + 1, end_at + 1)
end

function JsonParser:pause_capture()
  self.capture_buffer = self.capture_buffer .. self:captured_text()
  self.capture_start = -1
end

function JsonParser:end_capture()
  local captured
  if self.capture_buffer == "" then
    captured = self:captured_text()
  else
    self.capture_buffer = self.capture_buffer .. self:captured_text()
    captured = self.capture_buffer
    self.capture_buffer = ""
  end
  self.capture_start = -1
  return captured
end

function JsonParser:is_digit()
  local current = self.current
  return current ~= nil and current >= "0" and current <= "9"
end

function JsonParser:expected(what)
  if self.current == nil then self:error("Unexpected end of input") end
  self:error("Expected " .. what)
end

function JsonParser:error(message)
  error(message .. " at " .. self.line .. ":" .. self.column)
end

-- The document: a request of a web toolkit's client, 156 operations (the suite's own text).
local JSON_TEXT = table.concat({
  "{\"head\":{\"requestCounter\":3,\"url\":\"http://localhost/rap?startup=default\",\"cid\":\"7a2b0f19\",\"p",
  "rocessed\":true,\"timing\":[12,0.25,-0.03]},\"operations\":[[\"create\",\"w1\",\"rwt.widgets.Composite",
  "\",{\"parent\":\"w0\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[0,0,1024,768],\"tabIndex\":-1,\"client",
  "Area\":[0,0,1022.5,766.25]}],[\"set\",\"w4\",{\"text\":\"Label number 1\",\"visibility\":false,\"enabled",
  "\":true,\"foreground\":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true],\"scale\":0.0",
  "03,\"customVariant\":\"variant_x\"}],[\"listen\",\"w7\",{\"Selection\":true,\"DefaultSelection\":false,\"",
  "MouseDown\":false}],[\"call\",\"w10\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"args\":[3,9,-3,1.5",
  "]}],[\"destroy\",\"w13\"],[\"create\",\"w16\",\"rwt.widgets.Composite\",{\"parent\":\"w2\",\"style\":[\"BORDE",
  "R\",\"H_SCROLL\"],\"bounds\":[5,-10,1019,768],\"tabIndex\":-1,\"clientArea\":[0,0,1022.5,766.25]}],[\"",
  "set\",\"w19\",{\"text\":\"Label number 6\",\"visibility\":true,\"enabled\":false,\"foreground\":null,\"fon",
  "t\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true],\"scale\":0.0105,\"customVariant\":\"variant_",
  "xxxxxx\"}],[\"listen\",\"w22\",{\"Selection\":true,\"DefaultSelection\":false,\"MouseDown\":false}],[\"c",
  "all\",\"w25\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"args\":[8,64,-8,4.0]}],[\"destroy\",\"w28\"]",
  ",[\"create\",\"w31\",\"rwt.widgets.Composite\",{\"parent\":\"w5\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"bound",
  "s\":[10,-20,1014,768],\"tabIndex\":-1,\"clientArea\":[0,0,1022.5,766.25]}],[\"set\",\"w34\",{\"text\":\"",
  "Label number 11\",\"visibility\":false,\"enabled\":true,\"foreground\":null,\"font\":[[\"Verdana\",\"Ari",
  "al\",\"sans-serif\"],13,false,true],\"scale\":0.018000000000000002,\"customVariant\":\"variant_xxxx\"",
  "}],[\"listen\",\"w37\",{\"Selection\":true,\"DefaultSelection\":false,\"MouseDown\":true}],[\"call\",\"w4",
  "0\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"args\":[13,169,-13,6.5]}],[\"destroy\",\"w43\"],[\"cr",
  "eate\",\"w46\",\"rwt.widgets.Composite\",{\"parent\":\"w7\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[1",
  "5,-30,1009,768],\"tabIndex\":-1,\"clientArea\":[0,0,1022.5,766.25]}],[\"set\",\"w49\",{\"text\":\"Label",
  " number 16\",\"visibility\":true,\"enabled\":true,\"foreground\":null,\"font\":[[\"Verdana\",\"Arial\",\"s",
  "ans-serif\"],13,false,true],\"scale\":0.025500000000000002,\"customVariant\":\"variant_xx\"}],[\"lis",
  "ten\",\"w52\",{\"Selection\":true,\"DefaultSelection\":false,\"MouseDown\":false}],[\"call\",\"w55\",\"set",
  "Focus\",{\"focus\":true,\"depth\":-1275.0,\"args\":[18,324,-18,9.0]}],[\"destroy\",\"w58\"],[\"create\",\"",
  "w61\",\"rwt.widgets.Composite\",{\"parent\":\"w10\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[20,-40,",
  "1004,768],\"tabIndex\":-1,\"clientArea\":[0,0,1022.5,766.25]}],[\"set\",\"w64\",{\"text\":\"Label numbe",
  "r 21\",\"visibility\":false,\"enabled\":false,\"foreground\":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-",
  "serif\"],13,false,true],\"scale\":0.033,\"customVariant\":\"variant_\"}],[\"listen\",\"w67\",{\"Selectio",
  "n\":true,\"DefaultSelection\":false,\"MouseDown\":false}],[\"call\",\"w70\",\"setFocus\",{\"focus\":true,",
  "\"depth\":-1275.0,\"args\":[23,529,-23,11.5]}],[\"destroy\",\"w73\"],[\"create\",\"w76\",\"rwt.widgets.Co",
  "mposite\",{\"parent\":\"w12\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[25,-50,999,768],\"tabIndex\":",
  "-1,\"clientArea\":[0,0,1022.5,766.25]}],[\"set\",\"w79\",{\"text\":\"Label number 26\",\"visibility\":tr",
  "ue,\"enabled\":true,\"foreground\":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true],",
  "\"scale\":0.0405,\"customVariant\":\"variant_xxxxx\"}],[\"listen\",\"w82\",{\"Selection\":true,\"DefaultS",
  "election\":false,\"MouseDown\":false}],[\"call\",\"w85\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"",
  "args\":[28,784,-28,14.0]}],[\"destroy\",\"w88\"],[\"create\",\"w91\",\"rwt.widgets.Composite\",{\"parent",
  "\":\"w15\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[30,-60,994,768],\"tabIndex\":-1,\"clientArea\":[",
  "0,0,1022.5,766.25]}],[\"set\",\"w94\",{\"text\":\"Label number 31\",\"visibility\":false,\"enabled\":tru",
  "e,\"foreground\":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true],\"scale\":0.048,\"c",
  "ustomVariant\":\"variant_xxx\"}],[\"listen\",\"w97\",{\"Selection\":true,\"DefaultSelection\":false,\"Mo",
  "useDown\":true}],[\"call\",\"w100\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"args\":[33,1089,-33,",
  "16.5]}],[\"destroy\",\"w103\"],[\"create\",\"w106\",\"rwt.widgets.Composite\",{\"parent\":\"w17\",\"style\":",
  "[\"BORDER\",\"H_SCROLL\"],\"bounds\":[35,-70,989,768],\"tabIndex\":-1,\"clientArea\":[0,0,1022.5,766.2",
  "5]}],[\"set\",\"w109\",{\"text\":\"Label number 36\",\"visibility\":true,\"enabled\":false,\"foreground\":",
  "null,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true],\"scale\":0.0555,\"customVariant\":",
  "\"variant_x\"}],[\"listen\",\"w112\",{\"Selection\":true,\"DefaultSelection\":false,\"MouseDown\":false}",
  "],[\"call\",\"w115\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"args\":[38,1444,-38,19.0]}],[\"dest",
  "roy\",\"w118\"],[\"create\",\"w121\",\"rwt.widgets.Composite\",{\"parent\":\"w20\",\"style\":[\"BORDER\",\"H_S",
  "CROLL\"],\"bounds\":[40,-80,984,768],\"tabIndex\":-1,\"clientArea\":[0,0,1022.5,766.25]}],[\"set\",\"w",
  "124\",{\"text\":\"Label number 41\",\"visibility\":false,\"enabled\":true,\"foreground\":null,\"font\":[[",
  "\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true],\"scale\":0.063,\"customVariant\":\"variant_xxxxxx",
  "\"}],[\"listen\",\"w127\",{\"Selection\":true,\"DefaultSelection\":false,\"MouseDown\":false}],[\"call\",",
  "\"w130\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"args\":[43,1849,-43,21.5]}],[\"destroy\",\"w133",
  "\"],[\"create\",\"w136\",\"rwt.widgets.Composite\",{\"parent\":\"w22\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"b",
  "ounds\":[45,-90,979,768],\"tabIndex\":-1,\"clientArea\":[0,0,1022.5,766.25]}],[\"set\",\"w139\",{\"tex",
  "t\":\"Label number 46\",\"visibility\":true,\"enabled\":true,\"foreground\":null,\"font\":[[\"Verdana\",\"",
  "Arial\",\"sans-serif\"],13,false,true],\"scale\":0.07050000000000001,\"customVariant\":\"variant_xxx",
  "x\"}],[\"listen\",\"w142\",{\"Selection\":true,\"DefaultSelection\":false,\"MouseDown\":false}],[\"call\"",
  ",\"w145\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"args\":[48,2304,-48,24.0]}],[\"destroy\",\"w14",
  "8\"],[\"create\",\"w151\",\"rwt.widgets.Composite\",{\"parent\":\"w25\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"",
  "bounds\":[50,-100,974,768],\"tabIndex\":-1,\"clientArea\":[0,0,1022.5,766.25]}],[\"set\",\"w154\",{\"t",
  "ext\":\"Label number 51\",\"visibility\":false,\"enabled\":false,\"foreground\":null,\"font\":[[\"Verdan",
  "a\",\"Arial\",\"sans-serif\"],13,false,true],\"scale\":0.078,\"customVariant\":\"variant_xx\"}],[\"liste",
  "n\",\"w157\",{\"Selection\":true,\"DefaultSelection\":false,\"MouseDown\":true}],[\"call\",\"w160\",\"setF",
  "ocus\",{\"focus\":true,\"depth\":-1275.0,\"args\":[53,2809,-53,26.5]}],[\"destroy\",\"w163\"],[\"create\"",
  ",\"w166\",\"rwt.widgets.Composite\",{\"parent\":\"w27\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[55,-",
  "110,969,768],\"tabIndex\":-1,\"clientArea\":[0,0,1022.5,766.25]}],[\"set\",\"w169\",{\"text\":\"Label n",
  "umber 56\",\"visibility\":true,\"enabled\":true,\"foreground\":null,\"font\":[[\"Verdana\",\"Arial\",\"san",
  "s-serif\"],13,false,true],\"scale\":0.0855,\"customVariant\":\"variant_\"}],[\"listen\",\"w172\",{\"Sele",
  "ction\":true,\"DefaultSelection\":false,\"MouseDown\":false}],[\"call\",\"w175\",\"setFocus\",{\"focus\":",
  "true,\"depth\":-1275.0,\"args\":[58,3364,-58,29.0]}],[\"destroy\",\"w178\"],[\"create\",\"w181\",\"rwt.wi",
  "dgets.Composite\",{\"parent\":\"w30\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[60,-120,964,768],\"t",
  "abIndex\":-1,\"clientArea\":[0,0,1022.5,766.25]}],[\"set\",\"w184\",{\"text\":\"Label number 61\",\"visi",
  "bility\":false,\"enabled\":true,\"foreground\":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,f",
  "alse,true],\"scale\":0.093,\"customVariant\":\"variant_xxxxx\"}],[\"listen\",\"w187\",{\"Selection\":tru",
  "e,\"DefaultSelection\":false,\"MouseDown\":false}],[\"call\",\"w190\",\"setFocus\",{\"focus\":true,\"dept",
  "h\":-1275.0,\"args\":[63,3969,-63,31.5]}],[\"destroy\",\"w193\"],[\"create\",\"w196\",\"rwt.widgets.Comp",
  "osite\",{\"parent\":\"w32\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[65,-130,959,768],\"tabIndex\":-",
  "1,\"clientArea\":[0,0,1022.5,766.25]}],[\"set\",\"w199\",{\"text\":\"Label number 66\",\"visibility\":tr",
  "ue,\"enabled\":false,\"foreground\":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true]",
  ",\"scale\":0.1005,\"customVariant\":\"variant_xxx\"}],[\"listen\",\"w202\",{\"Selection\":true,\"DefaultS",
  "election\":false,\"MouseDown\":false}],[\"call\",\"w205\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,",
  "\"args\":[68,4624,-68,34.0]}],[\"destroy\",\"w208\"],[\"create\",\"w211\",\"rwt.widgets.Composite\",{\"pa",
  "rent\":\"w35\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[70,-140,954,768],\"tabIndex\":-1,\"clientAr",
  "ea\":[0,0,1022.5,766.25]}],[\"set\",\"w214\",{\"text\":\"Label number 71\",\"visibility\":false,\"enable",
  "d\":true,\"foreground\":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true],\"scale\":0.",
  "108,\"customVariant\":\"variant_x\"}],[\"listen\",\"w217\",{\"Selection\":true,\"DefaultSelection\":fals",
  "e,\"MouseDown\":true}],[\"call\",\"w220\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"args\":[73,5329",
  ",-73,36.5]}],[\"destroy\",\"w223\"],[\"create\",\"w226\",\"rwt.widgets.Composite\",{\"parent\":\"w37\",\"st",
  "yle\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[75,-150,949,768],\"tabIndex\":-1,\"clientArea\":[0,0,1022.5",
  ",766.25]}],[\"set\",\"w229\",{\"text\":\"Label number 76\",\"visibility\":true,\"enabled\":true,\"foregro",
  "und\":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true],\"scale\":0.1155,\"customVari",
  "ant\":\"variant_xxxxxx\"}],[\"listen\",\"w232\",{\"Selection\":true,\"DefaultSelection\":false,\"MouseDo",
  "wn\":false}],[\"call\",\"w235\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"args\":[78,6084,-78,39.0",
  "]}],[\"destroy\",\"w238\"],[\"create\",\"w241\",\"rwt.widgets.Composite\",{\"parent\":\"w40\",\"style\":[\"BO",
  "RDER\",\"H_SCROLL\"],\"bounds\":[80,-160,944,768],\"tabIndex\":-1,\"clientArea\":[0,0,1022.5,766.25]}",
  "],[\"set\",\"w244\",{\"text\":\"Label number 81\",\"visibility\":false,\"enabled\":false,\"foreground\":nu",
  "ll,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true],\"scale\":0.123,\"customVariant\":\"va",
  "riant_xxxx\"}],[\"listen\",\"w247\",{\"Selection\":true,\"DefaultSelection\":false,\"MouseDown\":false}",
  "],[\"call\",\"w250\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"args\":[83,6889,-83,41.5]}],[\"dest",
  "roy\",\"w253\"],[\"create\",\"w256\",\"rwt.widgets.Composite\",{\"parent\":\"w42\",\"style\":[\"BORDER\",\"H_S",
  "CROLL\"],\"bounds\":[85,-170,939,768],\"tabIndex\":-1,\"clientArea\":[0,0,1022.5,766.25]}],[\"set\",\"",
  "w259\",{\"text\":\"Label number 86\",\"visibility\":true,\"enabled\":true,\"foreground\":null,\"font\":[[",
  "\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true],\"scale\":0.1305,\"customVariant\":\"variant_xx\"}]",
  ",[\"listen\",\"w262\",{\"Selection\":true,\"DefaultSelection\":false,\"MouseDown\":false}],[\"call\",\"w2",
  "65\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"args\":[88,7744,-88,44.0]}],[\"destroy\",\"w268\"],",
  "[\"create\",\"w271\",\"rwt.widgets.Composite\",{\"parent\":\"w45\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"boun",
  "ds\":[90,-180,934,768],\"tabIndex\":-1,\"clientArea\":[0,0,1022.5,766.25]}],[\"set\",\"w274\",{\"text\"",
  ":\"Label number 91\",\"visibility\":false,\"enabled\":true,\"foreground\":null,\"font\":[[\"Verdana\",\"A",
  "rial\",\"sans-serif\"],13,false,true],\"scale\":0.138,\"customVariant\":\"variant_\"}],[\"listen\",\"w27",
  "7\",{\"Selection\":true,\"DefaultSelection\":false,\"MouseDown\":true}],[\"call\",\"w280\",\"setFocus\",{",
  "\"focus\":true,\"depth\":-1275.0,\"args\":[93,8649,-93,46.5]}],[\"destroy\",\"w283\"],[\"create\",\"w286\"",
  ",\"rwt.widgets.Composite\",{\"parent\":\"w47\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[95,-190,929",
  ",768],\"tabIndex\":-1,\"clientArea\":[0,0,1022.5,766.25]}],[\"set\",\"w289\",{\"text\":\"Label number 9",
  "6\",\"visibility\":true,\"enabled\":false,\"foreground\":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-seri",
  "f\"],13,false,true],\"scale\":0.1455,\"customVariant\":\"variant_xxxxx\"}],[\"listen\",\"w292\",{\"Selec",
  "tion\":true,\"DefaultSelection\":false,\"MouseDown\":false}],[\"call\",\"w295\",\"setFocus\",{\"focus\":t",
  "rue,\"depth\":-1275.0,\"args\":[98,9604,-98,49.0]}],[\"destroy\",\"w298\"],[\"create\",\"w301\",\"rwt.wid",
  "gets.Composite\",{\"parent\":\"w50\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[100,-200,924,768],\"t",
  "abIndex\":-1,\"clientArea\":[0,0,1022.5,766.25]}],[\"set\",\"w304\",{\"text\":\"Label number 101\",\"vis",
  "ibility\":false,\"enabled\":true,\"foreground\":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,",
  "false,true],\"scale\":0.153,\"customVariant\":\"variant_xxx\"}],[\"listen\",\"w307\",{\"Selection\":true",
  ",\"DefaultSelection\":false,\"MouseDown\":false}],[\"call\",\"w310\",\"setFocus\",{\"focus\":true,\"depth",
  "\":-1275.0,\"args\":[103,10609,-103,51.5]}],[\"destroy\",\"w313\"],[\"create\",\"w316\",\"rwt.widgets.Co",
  "mposite\",{\"parent\":\"w52\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[105,-210,919,768],\"tabIndex",
  "\":-1,\"clientArea\":[0,0,1022.5,766.25]}],[\"set\",\"w319\",{\"text\":\"Label number 106\",\"visibility",
  "\":true,\"enabled\":true,\"foreground\":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,false,tr",
  "ue],\"scale\":0.1605,\"customVariant\":\"variant_x\"}],[\"listen\",\"w322\",{\"Selection\":true,\"Default",
  "Selection\":false,\"MouseDown\":false}],[\"call\",\"w325\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0",
  ",\"args\":[108,11664,-108,54.0]}],[\"destroy\",\"w328\"],[\"create\",\"w331\",\"rwt.widgets.Composite\",",
  "{\"parent\":\"w55\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[110,-220,914,768],\"tabIndex\":-1,\"cli",
  "entArea\":[0,0,1022.5,766.25]}],[\"set\",\"w334\",{\"text\":\"Label number 111\",\"visibility\":false,\"",
  "enabled\":false,\"foreground\":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true],\"sc",
  "ale\":0.168,\"customVariant\":\"variant_xxxxxx\"}],[\"listen\",\"w337\",{\"Selection\":true,\"DefaultSel",
  "ection\":false,\"MouseDown\":true}],[\"call\",\"w340\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"ar",
  "gs\":[113,12769,-113,56.5]}],[\"destroy\",\"w343\"],[\"create\",\"w346\",\"rwt.widgets.Composite\",{\"pa",
  "rent\":\"w57\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[115,-230,909,768],\"tabIndex\":-1,\"clientA",
  "rea\":[0,0,1022.5,766.25]}],[\"set\",\"w349\",{\"text\":\"Label number 116\",\"visibility\":true,\"enabl",
  "ed\":true,\"foreground\":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true],\"scale\":0",
  ".17550000000000002,\"customVariant\":\"variant_xxxx\"}],[\"listen\",\"w352\",{\"Selection\":true,\"Defa",
  "ultSelection\":false,\"MouseDown\":false}],[\"call\",\"w355\",\"setFocus\",{\"focus\":true,\"depth\":-127",
  "5.0,\"args\":[118,13924,-118,59.0]}],[\"destroy\",\"w358\"],[\"create\",\"w361\",\"rwt.widgets.Composit",
  "e\",{\"parent\":\"w60\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[120,-240,904,768],\"tabIndex\":-1,\"",
  "clientArea\":[0,0,1022.5,766.25]}],[\"set\",\"w364\",{\"text\":\"Label number 121\",\"visibility\":fals",
  "e,\"enabled\":true,\"foreground\":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true],\"",
  "scale\":0.183,\"customVariant\":\"variant_xx\"}],[\"listen\",\"w367\",{\"Selection\":true,\"DefaultSelec",
  "tion\":false,\"MouseDown\":false}],[\"call\",\"w370\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"arg",
  "s\":[123,15129,-123,61.5]}],[\"destroy\",\"w373\"],[\"create\",\"w376\",\"rwt.widgets.Composite\",{\"par",
  "ent\":\"w62\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[125,-250,899,768],\"tabIndex\":-1,\"clientAr",
  "ea\":[0,0,1022.5,766.25]}],[\"set\",\"w379\",{\"text\":\"Label number 126\",\"visibility\":true,\"enable",
  "d\":false,\"foreground\":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true],\"scale\":0",
  ".1905,\"customVariant\":\"variant_\"}],[\"listen\",\"w382\",{\"Selection\":true,\"DefaultSelection\":fal",
  "se,\"MouseDown\":false}],[\"call\",\"w385\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"args\":[128,1",
  "6384,-128,64.0]}],[\"destroy\",\"w388\"],[\"create\",\"w391\",\"rwt.widgets.Composite\",{\"parent\":\"w65",
  "\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[130,-260,894,768],\"tabIndex\":-1,\"clientArea\":[0,0,",
  "1022.5,766.25]}],[\"set\",\"w394\",{\"text\":\"Label number 131\",\"visibility\":false,\"enabled\":true,",
  "\"foreground\":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true],\"scale\":0.198,\"cus",
  "tomVariant\":\"variant_xxxxx\"}],[\"listen\",\"w397\",{\"Selection\":true,\"DefaultSelection\":false,\"M",
  "ouseDown\":true}],[\"call\",\"w400\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"args\":[133,17689,-",
  "133,66.5]}],[\"destroy\",\"w403\"],[\"create\",\"w406\",\"rwt.widgets.Composite\",{\"parent\":\"w67\",\"sty",
  "le\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[135,-270,889,768],\"tabIndex\":-1,\"clientArea\":[0,0,1022.5",
  ",766.25]}],[\"set\",\"w409\",{\"text\":\"Label number 136\",\"visibility\":true,\"enabled\":true,\"foregr",
  "ound\":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true],\"scale\":0.205500000000000",
  "02,\"customVariant\":\"variant_xxx\"}],[\"listen\",\"w412\",{\"Selection\":true,\"DefaultSelection\":fal",
  "se,\"MouseDown\":false}],[\"call\",\"w415\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"args\":[138,1",
  "9044,-138,69.0]}],[\"destroy\",\"w418\"],[\"create\",\"w421\",\"rwt.widgets.Composite\",{\"parent\":\"w70",
  "\",\"style\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[140,-280,884,768],\"tabIndex\":-1,\"clientArea\":[0,0,",
  "1022.5,766.25]}],[\"set\",\"w424\",{\"text\":\"Label number 141\",\"visibility\":false,\"enabled\":false",
  ",\"foreground\":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true],\"scale\":0.213,\"cu",
  "stomVariant\":\"variant_x\"}],[\"listen\",\"w427\",{\"Selection\":true,\"DefaultSelection\":false,\"Mous",
  "eDown\":false}],[\"call\",\"w430\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"args\":[143,20449,-14",
  "3,71.5]}],[\"destroy\",\"w433\"],[\"create\",\"w436\",\"rwt.widgets.Composite\",{\"parent\":\"w72\",\"style",
  "\":[\"BORDER\",\"H_SCROLL\"],\"bounds\":[145,-290,879,768],\"tabIndex\":-1,\"clientArea\":[0,0,1022.5,7",
  "66.25]}],[\"set\",\"w439\",{\"text\":\"Label number 146\",\"visibility\":true,\"enabled\":true,\"foregrou",
  "nd\":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true],\"scale\":0.2205,\"customVaria",
  "nt\":\"variant_xxxxxx\"}],[\"listen\",\"w442\",{\"Selection\":true,\"DefaultSelection\":false,\"MouseDow",
  "n\":false}],[\"call\",\"w445\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"args\":[148,21904,-148,74",
  ".0]}],[\"destroy\",\"w448\"],[\"create\",\"w451\",\"rwt.widgets.Composite\",{\"parent\":\"w75\",\"style\":[\"",
  "BORDER\",\"H_SCROLL\"],\"bounds\":[150,-300,874,768],\"tabIndex\":-1,\"clientArea\":[0,0,1022.5,766.2",
  "5]}],[\"set\",\"w454\",{\"text\":\"Label number 151\",\"visibility\":false,\"enabled\":true,\"foreground\"",
  ":null,\"font\":[[\"Verdana\",\"Arial\",\"sans-serif\"],13,false,true],\"scale\":0.228,\"customVariant\":",
  "\"variant_xxxx\"}],[\"listen\",\"w457\",{\"Selection\":true,\"DefaultSelection\":false,\"MouseDown\":tru",
  "e}],[\"call\",\"w460\",\"setFocus\",{\"focus\":true,\"depth\":-1275.0,\"args\":[153,23409,-153,76.5]}],[",
  "\"destroy\",\"w463\"],[\"create\",\"w466\",\"rwt.widgets.Composite\",{\"parent\":\"w77\",\"style\":[\"BORDER\"",
  ",\"H_SCROLL\"],\"bounds\":[155,-310,869,768],\"tabIndex\":-1,\"clientArea\":[0,0,1022.5,766.25]}]]}",
})

local Json = class()
function Json:benchmark() return JsonParser.new(JSON_TEXT):parse() end
function Json:verify_result(result)
  if not result:is_object() then return false end
  if not result:get("head"):is_object() then return false end
  if not result:get("operations"):is_array() then return false end
  return result:get("operations"):size() == 156
end

run_benchmark("Json", setmetatable({}, Json), 20)
