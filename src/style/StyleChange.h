#pragma once

// Which overlay element the style editor edits.
enum class StyleChange { icon, percentage };
