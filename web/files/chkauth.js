function showRow(id, on) {
  var row = document.getElementById(id);
  if (row) row.style.display = on ? "" : "none";
}
function chkAuth(alloff) {
  var rows = ["wifi_auth_user", "wifi_auth_pass", "wifi_auth_opt", "wifi_auth_inner",
              "wifi_auth_ano", "wifi_auth_add"];
  for (var i = 0; i < rows.length; i++) showRow(rows[i], false);
  if (alloff == 1) return;
  var type = document.getElementsByName("eap_auth_type")[0];
  var t = type ? parseInt(type.value, 10) : 1;
  if (t == 3) {
    showRow("wifi_auth_user", true);
    showRow("wifi_auth_pass", true);
  }
  if (t == 6 || t == 7) showRow("wifi_auth_opt", true);
  if (t == 5 || t == 6 || t == 7) {
    var shown = ["wifi_auth_user", "wifi_auth_pass", "wifi_auth_inner", "wifi_auth_ano",
                 "wifi_auth_add"];
    for (var j = 0; j < shown.length; j++) showRow(shown[j], true);
  }
}
