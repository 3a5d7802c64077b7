-- The sample game: a background, a few shapes and a sprite that the arrow
-- keys, WASD or a gamepad's left stick move, with a text showing where it is.
-- Escape ends the game. The game area is 320 x 180 with y growing upward.
Self.depth = 0

local speed = 2

function Self:Activated()
  setInputPorts({"Left", "Right", "Up", "Down", "Quit"}, {"MoveX", "MoveY"})
  setOnNewInputSource(function(id)
    local kind = getInputSourceType(id)
    if kind == INPUT.KEYBOARD then
      updateMapping(id, {Left = "Left", A = "Left", Right = "Right", D = "Right", Up = "Up",
                         W = "Up", Down = "Down", S = "Down", Escape = "Quit"})
    elseif kind == INPUT.GAMEPAD then
      updateMapping(id, {["L Stick X"] = {"MoveX", deadzone = 0.2},
                         ["L Stick Y"] = {"MoveY", deadzone = 0.2, scale = -1}, Back = "Quit"})
    end
  end)
  setBackgroundColor(0.05, 0.09, 0.16, 1)
  self.solid = openResource("Material", "*DyedSolid2D")
  self.texture = openResource("Material", "*Texture2D")
  self.hero = openResource("Image", "hero")
  self.x, self.y = 160, 90
  self.text = makeText(openResource("Font", "Sans"), "")
  self.text.size = 10
end

local function axis(negative, positive, analog)
  local value = getAxis(analog)
  if isHeld(negative) then value = value - 1 end
  if isHeld(positive) then value = value + 1 end
  return math.max(-1, math.min(1, value))
end

function Self:Update()
  if wasPressed("Quit") then endGame() end
  self.x = clip(8, self.x + speed * axis("Left", "Right", "MoveX"), 312)
  self.y = clip(8, self.y + speed * axis("Down", "Up", "MoveY"), 160)
  self.text.str = string.format("x %d  y %d", math.round(self.x), math.round(self.y))
  if self.drawn and not self.announced then
    self.announced = true
    print("Sample game: first frame drawn.")
  end
end

-- A filled shape in one colour (the Dye scales white).
local function coloured(r, g, b, draw, ...)
  pushDye()
  scaleDye(r, g, b, 1)
  draw(...)
  popDye()
end

function Self:Draw()
  setMaterial(self.solid)
  coloured(0.15, 0.35, 0.15, drawRectangle, 0, 0, 320, 24)  -- the ground
  coloured(0.95, 0.85, 0.30, drawCircleAt, 18, 280, 150)     -- a sun
  coloured(0.45, 0.30, 0.60, drawShape, {40, 24, 90, 90, 140, 24})  -- a hill
  setMaterial(self.texture)
  drawImageAt(self.hero, self.x - 8, self.y - 8)
  drawTextAt(self.text, 6, 164)
  self.drawn = true
end
