function fieldValue(name) {
  var field = document.getElementsByName(name)[0];
  return field ? parseInt(field.value, 10) : 0;
}
function preCheck() {
  var rows = ["wifi_ssid", "wifi_roa1", "wifi_roaming", "wifi_roamthold", "wifi_roamivalshort",
              "wifi_roamivallong", "wifi_roa2", "wifi_enc", "wifi_authhr", "wifi_auth", "wepkeyid",
              "wepkeyas", "wepkey1", "wepkey2", "wepkey3", "wepkey4", "wifi_psk"];
  for (var i = 0; i < rows.length; i++) showRow(rows[i], false);
  if (fieldValue("wifi_mode") != 1) {
    chkAuth(1);
    return;
  }
  var always = ["wifi_ssid", "wifi_roa1", "wifi_roaming", "wifi_roa2", "wifi_enc", "wifi_authhr",
                "wifi_auth"];
  for (var j = 0; j < always.length; j++) showRow(always[j], true);
  var roam = document.getElementById("wifi_roam");
  var roaming = roam && roam.checked;
  showRow("wifi_roamthold", roaming);
  showRow("wifi_roamivalshort", roaming);
  showRow("wifi_roamivallong", roaming);
  var enc = fieldValue("wifi_encrypt");
  if (enc == 1 || enc == 2) {
    var wep = ["wepkeyid", "wepkeyas", "wepkey1", "wepkey2", "wepkey3", "wepkey4"];
    for (var k = 0; k < wep.length; k++) showRow(wep[k], true);
  }
  if (enc >= 3 && fieldValue("eap_auth_type") == 1) showRow("wifi_psk", true);
  chkAuth(0);
}
